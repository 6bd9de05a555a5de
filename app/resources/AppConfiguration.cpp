/*
 * Reads the bundled JSON configuration once and answers lookups by key. Every accessor reads from
 * the same cached object.
 */
#include "AppConfiguration.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace qv {

namespace {
QJsonObject loadConfiguration() {
    QFile file(QStringLiteral(":/config/configuration.json"));
    // A file that cannot be opened or parsed gives an empty object, so every lookup returns empty.
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

const QJsonObject& configuration() {
    // Loaded on the first call only; the language makes this initialization run once, even across
    // threads.
    static const QJsonObject loaded = loadConfiguration();
    return loaded;
}
}  // namespace

QString configurationValue(const QString& key) {
    return configuration().value(key).toString();
}

QStringList configurationList(const QString& key) {
    QStringList list;
    for (const QJsonValue& entry : configuration().value(key).toArray()) {
        if (entry.isString()) list << entry.toString();
    }
    return list;
}

QJsonValue configurationEntry(const QString& key) {
    return configuration().value(key);
}

}  // namespace qv
