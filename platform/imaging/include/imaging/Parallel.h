// Parallel loops for work outside a render (detectors, readers, networks): one process-wide pool,
// the same kind of pool that renders a Context's tiles, so every parallel loop of ours runs on
// threads whose hand-overs the thread sanitizer sees.
#pragma once

#include <functional>

namespace imaging {

// Calls fn(begin, end) over [begin, end) split into chunks on the shared threads and the caller's;
// returns when all are done. A loop started from inside any pool's loop runs inline.
void parallelFor(int begin, int end, const std::function<void(int, int)>& fn);

}  // namespace imaging
