// The application's configuration (advertising identifiers, store links), kept in one resource file
// so that no identifier lives in code.
#pragma once

#include <QString>

namespace qv {

// The text stored under `key`, or an empty text when the key is absent.
QString configurationValue(const QString& key);

}  // namespace qv
