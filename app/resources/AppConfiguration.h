// The application's configuration (advertising identifiers, store links), kept in one resource file
// so that no identifier lives in code.
#pragma once

#include <QJsonValue>
#include <QString>
#include <QStringList>

namespace qv {

// The text stored under `key`, or an empty text when the key is absent.
QString configurationValue(const QString& key);
// The texts of the list stored under `key`; empty when the key is absent or holds no list. Entries
// that are not texts are left out.
QStringList configurationList(const QString& key);

// The value stored under `key` as it stands (lists and groups), or an undefined value when absent.
QJsonValue configurationEntry(const QString& key);

}  // namespace qv
