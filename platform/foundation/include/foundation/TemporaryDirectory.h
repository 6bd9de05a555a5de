// The application's private temporary folder.
#pragma once

#include <QString>

namespace foundation {

// The application's temporary folder for this user, made on first use with mode 0700 and never
// shared: default QDir::tempPath() + "/quorvelstrand-<uid>"; a path there that is a symlink, is not
// a directory, is owned by another user or is open to group/others is not used (fall back to a 0700
// folder under the user's cache home, XDG_CACHE_HOME or ~/.cache, "quorvelstrand/tmp"). Returns the
// path without a trailing slash. Safe from any thread.
QString temporaryDirectory();
// Points it elsewhere (tests, tools); an empty path restores the default.
void setTemporaryDirectory(const QString& path);

}  // namespace foundation
