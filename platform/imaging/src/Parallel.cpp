#include "imaging/Parallel.h"

#include <opencv2/core/utility.hpp>

#include "ThreadPool.h"

namespace imaging {

void parallelFor(int begin, int end, const std::function<void(int, int)>& fn) {
    // As many threads as the cores this process may use (affinity and container quotas count).
    // Never destroyed: a thread that outlives main may still start a loop while statics go.
    static ThreadPool& pool = *new ThreadPool(cv::getNumberOfCPUs());
    pool.parallelFor(begin, end, fn);
}

}  // namespace imaging
