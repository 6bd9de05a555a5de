// The string table for QML: `Strings.text("Save")` is the key's text in the current language, or
// the key itself when it has none.
#pragma once

#include <QObject>
#include <QQmlEngine>

namespace qv {

class Strings : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;
    Q_INVOKABLE QString text(const QString& key) const;
};

}  // namespace qv
