// Localised strings looked up by key in the application's string table (compiled Qt Linguist
// files). A key without a translation shows as the key itself.
#pragma once

#include <QString>

namespace foundation {

// The text for `key` in the current language.
QString localizedString(const QString& key);

// Loads the table for a language ("en", "ja"); the system language is used until this is called.
// Returns false when no table for the language exists (keys then show as themselves).
bool loadLocalizedStrings(const QString& language);

}  // namespace foundation
