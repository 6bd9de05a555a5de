// Usage events, kept on this machine: each logged event is appended as one JSON line
// {"name", "parameters", "time"} to a file in the user's data folder. Nothing leaves the machine.
#pragma once

#include <QString>
#include <map>

namespace analytics {

using Parameters = std::map<QString, QString>;

// Starts logging with the default configuration; later calls change nothing. Any thread.
void start();
bool isStarted();

// Appends one event. Events logged before start() are dropped (a console line says so), as the
// hosted services drop what is logged before they are configured. A write failure is reported on
// the console and otherwise ignored. Any thread.
void logEvent(const QString& name, const Parameters& parameters = {});

// The events file: QV_ANALYTICS_FILE when set, else "analytics/events.jsonl" in the application's
// local data folder (XDG data home). A non-empty path set here wins over both (tests, tools).
QString eventsFilePath();
void setEventsFilePath(const QString& path);

// Forgets start(), for tests that check what happens before it.
void resetForTesting();

}  // namespace analytics
