#include "foundation/TemporaryDirectory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace foundation {

namespace {

std::mutex gMutex;
QString gOverride;

QString withoutTrailingSlash(QString path) {
    while (path.size() > 1 && path.endsWith('/')) path.chop(1);
    return path;
}

// A folder only this user can reach: a real directory (not a link), ours, closed to group and
// others.
bool isPrivateDirectory(const QByteArray& path) {
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

// Makes `path` with mode 0700 unless it is there; true when it is then a private directory.
bool ensurePrivateDirectory(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) return false;
    return isPrivateDirectory(native);
}

QString cacheHome() {
    const QString xdg = qEnvironmentVariable("XDG_CACHE_HOME");
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg)) return withoutTrailingSlash(xdg);
    return withoutTrailingSlash(QDir::homePath()) + "/.cache";
}

QString defaultDirectory() {
    const QString shared =
        withoutTrailingSlash(QDir::tempPath()) + "/quorvelstrand-" + QString::number(::geteuid());
    if (ensurePrivateDirectory(shared)) return shared;

    // Someone else holds the name in the shared folder, or it is unsafe: use our own cache home.
    const QString parent = cacheHome() + "/quorvelstrand";
    const QString fallback = parent + "/tmp";
    QDir().mkpath(parent);
    if (!ensurePrivateDirectory(fallback)) {
        std::fprintf(stderr, "foundation: no private temporary folder at %s or %s\n",
                     qPrintable(shared), qPrintable(fallback));
    }
    return fallback;
}

}  // namespace

QString temporaryDirectory() {
    {
        std::lock_guard lock(gMutex);
        if (!gOverride.isEmpty()) {
            QDir().mkpath(gOverride);
            return gOverride;
        }
    }
    // Checked at every call: the system may have cleaned the shared temporary folder meanwhile.
    return defaultDirectory();
}

void setTemporaryDirectory(const QString& path) {
    std::lock_guard lock(gMutex);
    gOverride = path.isEmpty() ? QString() : withoutTrailingSlash(path);
}

}  // namespace foundation
