// Under the thread checker, Qt's shared thread pool (which Qt Gui's painter and image scaling use)
// keeps to one thread: its threads pass their work lists between each other under futex locks
// the checker cannot see, inside Qt functions that carry no symbol to suppress.
#pragma once

#include <QThreadPool>

namespace qvtest {

inline void limitQtPoolUnderThreadChecker() {
#if defined(__SANITIZE_THREAD__)
    QThreadPool::globalInstance()->setMaxThreadCount(1);
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
    QThreadPool::globalInstance()->setMaxThreadCount(1);
#endif
#endif
}

}  // namespace qvtest
