/*
 * Copies a video into the library folder without overwriting anything there and without a
 * half-written file ever showing under a real name. saveVideo runs saveVideoNow on Qt's global
 * thread pool. saveVideoNow checks the source, creates the folder that folderPath picks, writes
 * the bytes to a hidden temporary file with a random name, and flushes it to disk. It then gives
 * the file the first free numbered name through an exclusive rename or hard link. folderPath tries
 * these in order: the override that setFolderPath stores under a mutex, an environment variable, a
 * user default, and a subfolder of the Movies location.
 */
#include "photos/PhotoLibrary.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QThreadPool>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include "foundation/UserDefaults.h"

namespace photos {

namespace {

// Size of the copy buffer: 1 MiB (1 << 20 bytes), allocated once for each copy.
constexpr size_t kCopyChunkBytes = size_t(1) << 20;
// Limits both the retries for a clashing temporary name and the numbered final names, so a crowded
// folder ends in an error instead of an endless loop.
constexpr int kMaxNameAttempts = 10000;

// Guards only gFolderOverride; folderPath reads its other sources without it.
std::mutex gMutex;
// Set by setFolderPath; empty means there is no override.
QString gFolderOverride;

QString systemMessage(int err) {
    return QString::fromStdString(std::generic_category().message(err));
}

// Every failure concerning the folder itself gets the user-denied code in the photo domain, and
// the system's text goes into the message.
PhotoError folderError(const QString& folder, const char* what, int err) {
    return {kPhotoErrorDomain, kErrorAccessUserDenied,
            QString("The video library folder \"%1\" cannot be %2: %3.")
                .arg(folder, what, systemMessage(err))};
}

PhotoError posixError(int err, const QString& what) {
    return {kPosixErrorDomain, err, what + ": " + systemMessage(err) + "."};
}

// A SaveResult that reports no success, carries the error, and has no path.
PhotoLibrary::SaveResult failure(PhotoError error) {
    return {false, std::move(error), {}};
}

// A descriptor closed when it goes out of scope.
struct FileDescriptor {
    int fd = -1;
    ~FileDescriptor() {
        if (fd >= 0) ::close(fd);
    }
    // Hands the descriptor to the caller, who must close it; after that the destructor does
    // nothing.
    int release() { return std::exchange(fd, -1); }
};

// Errors opening a file in the folder that mean the folder itself refuses us.
bool isAccessError(int err) {
    return err == EACCES || err == EPERM || err == EROFS;
}

// Writes all of `data`; a short write is retried, so the error that stopped it is reported.
int writeAll(int fd, const char* data, size_t size) {
    // EINTR retries the same chunk. A zero-byte write would loop forever, so it is reported as
    // EIO.
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;
        data += n;
        size -= size_t(n);
    }
    return 0;
}

// Reads up to 1 MiB at a time until end of file. Returns 0, or the first errno from either reading
// or writing.
int copyContents(int from, int to) {
    std::vector<char> buffer(kCopyChunkBytes);
    for (;;) {
        const ssize_t n = ::read(from, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return 0;
        if (const int err = writeAll(to, buffer.data(), size_t(n))) return err;
    }
}

// "clip.mov" → "clip 2.mov"; a name without an extension (or a hidden one) gets the number at its
// end.
QString numberedName(const QString& name, int number) {
    // Number 1 keeps the plain name, so the first try uses the file's own name.
    if (number == 1) return name;
    const qsizetype dot = name.lastIndexOf('.');
    const QString suffix = " " + QString::number(number);
    // Because the test is dot > 0, a leading dot is left alone: "clip.mov" with 2 gives "clip
    // 2.mov", ".hidden" gives ".hidden 2", and "a.tar.gz" gives "a.tar 2.gz".
    return dot > 0 ? name.left(dot) + suffix + name.mid(dot) : name + suffix;
}

// Gives the finished file its name without replacing anything there: the kernel refuses a taken
// name (no check-then-write race). Returns 0 or an errno value; EEXIST means the name is taken.
int linkUnderName(const QByteArray& temporary, const QByteArray& final) {
    if (::renameat2(AT_FDCWD, temporary.constData(), AT_FDCWD, final.constData(),
                    RENAME_NOREPLACE) == 0) {
        return 0;
    }
    const int err = errno;
    // Only these three "unsupported" errors fall through to the hard link; any other error, EEXIST
    // included, goes back to the caller. The link also fails with EEXIST on a taken name.
    if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP) return err;
    // File systems without the no-replace rename: a hard link is just as exclusive.
    if (::link(temporary.constData(), final.constData()) != 0) return errno;
    ::unlink(temporary.constData());
    return 0;
}

}  // namespace

// A function-local static, built on first use; C++ guarantees it is initialised only once, even
// across threads.
PhotoLibrary& PhotoLibrary::shared() {
    static PhotoLibrary library;
    return library;
}

// Every source except the override is passed through cleanPath, e.g. "a//b/../c" becomes "a/c".
// The lock is released before the other sources are read.
QString PhotoLibrary::folderPath() const {
    {
        std::lock_guard lock(gMutex);
        if (!gFolderOverride.isEmpty()) return gFolderOverride;
    }
    const QString fromEnvironment = qEnvironmentVariable("QV_VIDEO_LIBRARY");
    if (!fromEnvironment.isEmpty()) return QDir::cleanPath(fromEnvironment);
    const QString fromDefaults =
        foundation::UserDefaults::standard().stringForKey("videoLibraryPath");
    if (!fromDefaults.isEmpty()) return QDir::cleanPath(fromDefaults);
    return QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::MoviesLocation) +
                           "/Quorvelstrand");
}

// An empty path clears the override, so folderPath falls back to its other sources.
void PhotoLibrary::setFolderPath(const QString& path) {
    std::lock_guard lock(gMutex);
    gFolderOverride = path.isEmpty() ? QString() : QDir::cleanPath(path);
}

// Returns at once. completion may be empty, and when present it runs on a pool thread, not on the
// caller's thread.
void PhotoLibrary::saveVideo(const QString& path, std::function<void(SaveResult)> completion) {
    QThreadPool::globalInstance()->start([this, path, completion = std::move(completion)] {
        SaveResult result = saveVideoNow(path);
        if (completion) completion(std::move(result));
    });
}

PhotoLibrary::SaveResult PhotoLibrary::saveVideoNow(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    // A path ending in a slash has no file name and is reported as ENOENT.
    if (name.isEmpty())
        return failure(posixError(ENOENT, QString("No video file at \"%1\"").arg(path)));

    FileDescriptor source;
    source.fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (source.fd < 0)
        return failure(posixError(errno, QString("The video \"%1\" cannot be read").arg(path)));
    // fstat on the open descriptor checks the very file that will be copied, not whatever is at
    // the path later.
    struct stat sourceInfo {};
    if (::fstat(source.fd, &sourceInfo) != 0) {
        return failure(posixError(errno, QString("The video \"%1\" cannot be read").arg(path)));
    }
    // A directory gives EISDIR; a pipe, socket or device gives EINVAL.
    if (!S_ISREG(sourceInfo.st_mode)) {
        return failure(posixError(S_ISDIR(sourceInfo.st_mode) ? EISDIR : EINVAL,
                                  QString("\"%1\" is not a video file").arg(path)));
    }

    const QString folder = folderPath();
    std::error_code madeError;
    std::filesystem::create_directories(QFile::encodeName(folder).toStdString(), madeError);
    // The isDir check also catches the case where no error was reported but the path is still not
    // a folder; that case is reported as ENOTDIR.
    if (madeError || !QFileInfo(folder).isDir()) {
        return failure(folderError(folder, "made", madeError ? madeError.value() : ENOTDIR));
    }

    // Written under a hidden name first, so the file appears under its own name only when complete.
    QByteArray temporaryPath;
    FileDescriptor copy;
    // Each attempt uses a fresh 64-bit random number written as 16 zero-padded hex digits. O_EXCL
    // makes a clash fail with EEXIST, and only that error is retried, while attempt is below
    // kMaxNameAttempts.
    for (int attempt = 0; copy.fd < 0; ++attempt) {
        temporaryPath = QFile::encodeName(
            folder + QString("/.quorvelstrand-%1.part")
                         .arg(QRandomGenerator::global()->generate64(), 16, 16, QChar('0')));
        copy.fd = ::open(temporaryPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (copy.fd >= 0) break;
        const int err = errno;
        if (err == EEXIST && attempt < kMaxNameAttempts) continue;
        if (isAccessError(err)) return failure(folderError(folder, "written", err));
        return failure(posixError(err, QString("The video cannot be saved in \"%1\"").arg(folder)));
    }

    // Every failure after the temporary file exists goes through here: the file is closed if still
    // open, then removed, so no .part file is left behind.
    const auto discard = [&](PhotoError error) {
        if (copy.fd >= 0) ::close(copy.release());
        ::unlink(temporaryPath.constData());
        return failure(std::move(error));
    };
    const QString writeFailure =
        QString("The video \"%1\" could not be copied into \"%2\"").arg(name, folder);
    if (const int err = copyContents(source.fd, copy.fd))
        return discard(posixError(err, writeFailure));
    // fsync before naming, so the file that appears under its final name already has its data on
    // disk.
    if (::fsync(copy.fd) != 0) return discard(posixError(errno, writeFailure));
    // close can report a deferred write error, so its result is checked too. release() keeps the
    // descriptor from being closed a second time.
    if (::close(copy.release()) != 0) return discard(posixError(errno, writeFailure));

    // Tries "clip.mov", then "clip 2.mov", "clip 3.mov" and so on. Only EEXIST moves on to the
    // next number; any other error ends the save.
    for (int number = 1; number <= kMaxNameAttempts; ++number) {
        const QString finalPath = folder + "/" + numberedName(name, number);
        const int err = linkUnderName(temporaryPath, QFile::encodeName(finalPath));
        // The returned path can differ from the source's name, e.g. "clip 2.mov".
        if (err == 0) return {true, std::nullopt, finalPath};
        if (err != EEXIST) return discard(posixError(err, writeFailure));
    }
    // When every numbered name is taken, the save is reported as EEXIST and the temporary file is
    // removed.
    return discard(posixError(EEXIST, writeFailure));
}

}  // namespace photos
