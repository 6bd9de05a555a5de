/*
 * Keeps settings in an INI file through QSettings. There is one lazily made process-wide store,
 * and each instance has registered defaults held only in memory. Every read and write takes the
 * instance mutex. Reads fetch a QVariant through lookup and then coerce it, since values read from
 * the file come back as text.
 */
#include "foundation/UserDefaults.h"

#include <QStandardPaths>

namespace foundation {

namespace {

std::mutex gStandardMutex;
// Made on the first call to standard() or setStandardFilePath and never reset.
std::unique_ptr<UserDefaults> gStandard;

QString defaultFilePath() {
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) +
           "/Quorvelstrand/defaults.ini";
}

}  // namespace

UserDefaults::UserDefaults(const QString& filePath)
    : settings_(std::make_unique<QSettings>(filePath, QSettings::IniFormat)) {}

UserDefaults& UserDefaults::standard() {
    std::lock_guard lock(gStandardMutex);
    if (!gStandard) gStandard = std::make_unique<UserDefaults>(defaultFilePath());
    // Locks are taken in this order: gStandardMutex first, then the instance mutex.
    return *gStandard;
}

void UserDefaults::setStandardFilePath(const QString& filePath) {
    std::lock_guard lock(gStandardMutex);
    if (gStandard) {
        std::lock_guard inner(gStandard->mutex_);
        // The settings object is swapped inside the existing store, so references already returned
        // by standard() stay valid.
        gStandard->settings_ = std::make_unique<QSettings>(filePath, QSettings::IniFormat);
        // Registered defaults are dropped with the file switch, so callers must register them
        // again.
        gStandard->registered_.clear();
    } else {
        gStandard = std::make_unique<UserDefaults>(filePath);
    }
}

QVariant UserDefaults::lookup(const QString& key) const {
    std::lock_guard lock(mutex_);
    const QVariant stored = settings_->value(key);
    // A stored value wins over a registered one; a key absent from both gives an invalid QVariant.
    if (stored.isValid()) return stored;
    const auto it = registered_.find(key);
    return it == registered_.end() ? QVariant() : it->second;
}

qint64 UserDefaults::integerForKey(const QString& key) const {
    const QVariant v = lookup(key);
    if (!v.isValid()) return 0;
    // A Bool variant maps straight to 1 or 0. Text from the file is parsed: "42" gives 42, "true"
    // or "yes" in any case gives 1, and other text gives 0.
    if (v.typeId() == QMetaType::Bool) return v.toBool() ? 1 : 0;
    bool ok = false;
    const qint64 n = v.toLongLong(&ok);
    if (ok) return n;
    const QString text = v.toString().trimmed().toLower();
    return text == "true" || text == "yes" ? 1 : 0;
}

bool UserDefaults::boolForKey(const QString& key) const {
    const QVariant v = lookup(key);
    if (!v.isValid()) return false;
    // Text is checked before numbers: "yes" gives true, "3" gives true, and "0", "false" or other
    // text give false.
    const QString text = v.toString().trimmed().toLower();
    if (text == "true" || text == "yes") return true;
    bool ok = false;
    const qint64 n = v.toLongLong(&ok);
    return ok && n != 0;
}

QString UserDefaults::stringForKey(const QString& key) const {
    const QVariant v = lookup(key);
    return v.isValid() ? v.toString() : QString();
}

void UserDefaults::setString(const QString& value, const QString& key) {
    std::lock_guard lock(mutex_);
    settings_->setValue(key, value);
}

void UserDefaults::setInteger(qint64 value, const QString& key) {
    std::lock_guard lock(mutex_);
    settings_->setValue(key, value);
}

void UserDefaults::setBool(bool value, const QString& key) {
    std::lock_guard lock(mutex_);
    settings_->setValue(key, value);
}

void UserDefaults::removeObject(const QString& key) {
    std::lock_guard lock(mutex_);
    settings_->remove(key);
}

void UserDefaults::registerDefaults(const std::map<QString, QVariant>& defaults) {
    std::lock_guard lock(mutex_);
    // Each new registration overwrites the value for the same key and keeps the others.
    for (const auto& [k, v] : defaults) registered_[k] = v;
}

bool UserDefaults::synchronize() {
    std::lock_guard lock(mutex_);
    settings_->sync();
    // Returns false when sync reports an access or format error.
    return settings_->status() == QSettings::NoError;
}

}  // namespace foundation
