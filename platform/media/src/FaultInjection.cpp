/*
 * Keeps the one injected step in an atomic that any thread may set or read.
 */
#include "FaultInjection.h"

#include <atomic>

namespace media::fault {

namespace {
std::atomic<Step> current{Step::none};
}

void inject(Step step) {
    current = step;
}

bool injected(Step step) {
    return current.load(std::memory_order_relaxed) == step;
}

}  // namespace media::fault
