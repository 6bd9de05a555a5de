/*
 * Looks up a key's text in the current language for QML callers.
 */
#include "Strings.h"

#include "foundation/LocalizedStrings.h"

namespace qv {

QString Strings::text(const QString& key) const { return foundation::localizedString(key); }

}  // namespace qv
