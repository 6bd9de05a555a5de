/*
 * Looks up UI text in a compiled Qt translation table from resources, under one mutex. The table
 * loads on the first lookup from the system language, with English as fallback, unless
 * loadLocalizedStrings picks a language first.
 */
#include "foundation/LocalizedStrings.h"

#include <QLocale>
#include <QTranslator>

#include <memory>
#include <mutex>

namespace foundation {

namespace {

// The context under which every key of the string table is written.
constexpr const char* kTableContext = "Localizable";

std::mutex gMutex;
std::unique_ptr<QTranslator> gTable;
bool gLoaded = false;

bool loadLocked(const QString& language) {
    auto table = std::make_unique<QTranslator>();
    const bool ok = table->load(":/i18n/Localizable_" + language + ".qm");
    // A failed load also drops any earlier table; gLoaded stays true, so later lookups do not
    // retry.
    gTable = ok ? std::move(table) : nullptr;
    gLoaded = true;
    return ok;
}

}  // namespace

bool loadLocalizedStrings(const QString& language) {
    std::lock_guard lock(gMutex);
    return loadLocked(language);
}

QString localizedString(const QString& key) {
    std::lock_guard lock(gMutex);
    if (!gLoaded) {
        // Only the language part of the locale name is used: "de_DE" gives "de".
        const QString language = QLocale::system().name().section('_', 0, 0);
        if (!loadLocked(language)) loadLocked("en");
    }
    if (!gTable) return key;
    const QByteArray utf8 = key.toUtf8();
    const QString text = gTable->translate(kTableContext, utf8.constData());
    // A key with no translation, or with an empty one, comes back unchanged.
    return text.isEmpty() ? key : text;
}

}  // namespace foundation
