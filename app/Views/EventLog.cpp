/*
 * Sends each analytics event to the test sink when one is set; otherwise it goes to the analytics
 * SDK with every parameter turned to text.
 */
#include "EventLog.h"

#include "analytics/Analytics.h"

#include <mutex>

namespace qv {

namespace {

std::mutex& sinkMutex() {
    static std::mutex m;
    return m;
}

AnalyticsSink& sink() {
    static AnalyticsSink s;
    return s;
}

}  // namespace

void logAnalyticsEvent(const QString& name, const QVariantMap& parameters) {
    // The sink is copied under the lock and called after it is released, so a sink that logs again
    // does not lock the same mutex twice.
    AnalyticsSink target;
    {
        std::lock_guard lock(sinkMutex());
        target = sink();
    }
    if (target) {
        target(name, parameters);
        return;
    }
    analytics::Parameters texts;
    for (auto it = parameters.cbegin(); it != parameters.cend(); ++it) texts[it.key()] = it.value().toString();
    analytics::logEvent(name, texts);
}

void setAnalyticsSinkForTesting(AnalyticsSink s) {
    std::lock_guard lock(sinkMutex());
    sink() = std::move(s);
}

}  // namespace qv
