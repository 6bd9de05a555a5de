// The user-defaults store: integer, Boolean and text values by key, kept in a settings file between
// launches. Registered defaults answer for absent keys and are never written. Safe to use from any
// thread.
#pragma once

#include <QSettings>
#include <QString>
#include <QVariant>

#include <map>
#include <memory>
#include <mutex>

namespace foundation {

class UserDefaults {
public:
    // A store kept in the given INI file.
    explicit UserDefaults(const QString& filePath);

    // The application's store (in the user's configuration folder).
    static UserDefaults& standard();
    // Points the application's store at another file; for tests and tools.
    static void setStandardFilePath(const QString& filePath);

    qint64 integerForKey(const QString& key) const;
    bool boolForKey(const QString& key) const;
    // An absent key gives an empty string.
    QString stringForKey(const QString& key) const;
    void setInteger(qint64 value, const QString& key);
    void setBool(bool value, const QString& key);
    void setString(const QString& value, const QString& key);
    void removeObject(const QString& key);
    // Values answered for absent keys; kept in memory only.
    void registerDefaults(const std::map<QString, QVariant>& defaults);
    // Writes pending changes to the file and reads changes made by others.
    bool synchronize();

private:
    QVariant lookup(const QString& key) const;

    mutable std::mutex mutex_;
    std::unique_ptr<QSettings> settings_;
    std::map<QString, QVariant> registered_;
};

}  // namespace foundation
