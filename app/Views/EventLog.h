// The screens' analytics events: logged by name with optional text parameters.
#pragma once

#include <QString>
#include <QVariantMap>

#include <functional>

namespace qv {

void logAnalyticsEvent(const QString& name, const QVariantMap& parameters = {});

// Tests see the events here instead (an empty function restores the analytics SDK).
using AnalyticsSink = std::function<void(const QString& name, const QVariantMap& parameters)>;
void setAnalyticsSinkForTesting(AnalyticsSink sink);

}  // namespace qv
