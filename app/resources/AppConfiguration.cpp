#include "AppConfiguration.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace qv {

namespace {
QJsonObject loadConfiguration() {
    QFile file(QStringLiteral(":/config/configuration.json"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

const QJsonObject& configuration() {
    static const QJsonObject loaded = loadConfiguration();
    return loaded;
}
}  // namespace

QString configurationValue(const QString& key) {
    return configuration().value(key).toString();
}

QJsonValue configurationEntry(const QString& key) {
    return configuration().value(key);
}

}  // namespace qv
