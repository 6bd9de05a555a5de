/*
 * Implements the local event log. One mutex guards the started flag, the path override and the
 * file write. logEvent checks the flag, resolves the path, builds one compact JSON line and
 * appends it. It releases the lock before printing any console message.
 */
#include "analytics/Analytics.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <mutex>

#include "foundation/Console.h"

namespace analytics {

namespace {

// One lock for the state and the file, so that lines from different threads never interleave.
std::mutex gMutex;
bool gStarted = false;
QString gPathOverride;

// Callers hold gMutex. The order of precedence is: override, then QV_ANALYTICS_FILE, then the data
// folder. The environment is read at every call, so a change applies from the next event on.
QString pathLocked() {
    if (!gPathOverride.isEmpty()) return gPathOverride;
    const QString fromEnvironment = qEnvironmentVariable("QV_ANALYTICS_FILE");
    if (!fromEnvironment.isEmpty()) return fromEnvironment;
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) +
           "/analytics/events.jsonl";
}

// Parameter values are stored as JSON strings and the time as UTC ISO with milliseconds. Compact
// output has no newline, so the appended '\n' makes each event exactly one line.
QByteArray eventLine(const QString& name, const Parameters& parameters) {
    QJsonObject params;
    for (const auto& [key, value] : parameters) params.insert(key, value);
    const QJsonObject event{{"name", name},
                            {"parameters", params},
                            {"time", QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)}};
    return QJsonDocument(event).toJson(QJsonDocument::Compact) + '\n';
}

}  // namespace

void start() {
    std::lock_guard lock(gMutex);
    gStarted = true;
}

bool isStarted() {
    std::lock_guard lock(gMutex);
    return gStarted;
}

void logEvent(const QString& name, const Parameters& parameters) {
    std::unique_lock lock(gMutex);
    if (!gStarted) {
        // Released before printing, so the console sink never runs while gMutex is held.
        lock.unlock();
        foundation::print("Analytics: not started, the event \"" + name + "\" is dropped.");
        return;
    }
    const QString path = pathLocked();
    const QByteArray line = eventLine(name, parameters);
    QString failure;
    const QString folder = QFileInfo(path).absolutePath();
    QFile file(path);
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(folder)) {
        failure = "cannot make the folder " + folder;
    } else if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        failure = file.errorString();
    } else {
        // The size is taken before writing, so a short write or failed flush can be cut back to
        // it.
        const qint64 sizeBefore = file.size();
        if (file.write(line) != line.size() || !file.flush()) {
            failure = file.errorString();
            // A partial line would run into the next event and spoil both.
            file.resize(sizeBefore);
        }
    }
    // The lock spans the whole append, so two threads' lines cannot mix; only the failure message
    // is printed after the lock is released.
    lock.unlock();
    if (!failure.isEmpty()) {
        foundation::print("Analytics: the event \"" + name + "\" could not be written to " + path +
                          ": " + failure);
    }
}

QString eventsFilePath() {
    std::lock_guard lock(gMutex);
    return pathLocked();
}

void setEventsFilePath(const QString& path) {
    std::lock_guard lock(gMutex);
    gPathOverride = path;
}

// Only the started flag is cleared; a path set with setEventsFilePath stays.
void resetForTesting() {
    std::lock_guard lock(gMutex);
    gStarted = false;
}

}  // namespace analytics
