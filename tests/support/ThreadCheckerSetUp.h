// What the test mains do first under the thread checker, for hand-overs it cannot see:
// - Qt's shared thread pool (which Qt Gui's painter and image scaling use) keeps to one thread: its
//   threads pass their work lists between each other under futex locks the checker cannot see,
//   inside Qt functions that carry no symbol to suppress.
// - The local time zone is named once. While TZ is unset, every tzset() (Qt calls it before each
//   local-time conversion) frees and copies glibc's saved zone name under glibc's own lock, which
//   the checker cannot see; with TZ naming the same default zone file, later calls only compare.
#pragma once

#include <QThreadPool>
#include <QtGlobal>
#include <ctime>

namespace qvtest {

inline void setUpThreadChecker() {
#if defined(__SANITIZE_THREAD__)
    constexpr bool kThreadChecker = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
    constexpr bool kThreadChecker = true;
#else
    constexpr bool kThreadChecker = false;
#endif
#else
    constexpr bool kThreadChecker = false;
#endif
    if constexpr (kThreadChecker) {
        QThreadPool::globalInstance()->setMaxThreadCount(1);
        if (!qEnvironmentVariableIsSet("TZ")) qputenv("TZ", ":/etc/localtime");
        ::tzset();
    }
}

}  // namespace qvtest
