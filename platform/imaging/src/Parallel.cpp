#include "imaging/Parallel.h"

#include "imaging/ThreadPool.h"

namespace imaging {

void parallelFor(int begin, int end, const std::function<void(int, int)>& fn) {
    ThreadPool::shared().parallelFor(begin, end, fn);
}

}  // namespace imaging
