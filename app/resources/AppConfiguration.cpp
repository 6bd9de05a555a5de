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
}  // namespace

QString configurationValue(const QString& key) {
    static const QJsonObject configuration = loadConfiguration();
    return configuration.value(key).toString();
}

}  // namespace qv
