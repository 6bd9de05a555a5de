/*
 * Manages the video work folder under the temporary directory and names, de-duplicates and removes
 * files in it. QString paths are converted to std::filesystem paths through QFile::encodeName. The
 * filesystem calls use error_code overloads, so a failure is printed or turned into FileError
 * rather than thrown by std::filesystem itself. makeOutputUrl and removeAllVideos both go through
 * videosDirectoryUrl, which creates the folder on demand.
 */
#include "VideoFileManager.h"

#include <QFile>
#include <QFileInfo>
#include <filesystem>
#include <system_error>

#include "foundation/Console.h"
#include "foundation/DateFormatter.h"
#include "foundation/TemporaryDirectory.h"

namespace qv::VideoFileManager {

namespace {

namespace fs = std::filesystem;

fs::path nativePath(const QString& path) {
    // encodeName gives the local file-system encoding, which matches the decodeName used when the
    // folder is listed.
    return fs::path(QFile::encodeName(path).toStdString());
}

QString message(const std::error_code& error) {
    return QString::fromStdString(error.message());
}

// The name with its last extension removed: "clip.final.mov" → "clip.final"; a leading dot (a
// hidden file) is no extension.
QString deletingPathExtension(QString name) {
    while (name.size() > 1 && name.endsWith('/')) name.chop(1);
    const qsizetype slash = name.lastIndexOf('/');
    const qsizetype dot = name.lastIndexOf('.');
    // Trailing slashes are stripped first. The dot must come after the character that follows the
    // last slash: "dir/.hidden" has dot == slash + 1 and stays whole, and "a.b/c" has its dot
    // before the slash and stays whole too.
    return dot > slash + 1 ? name.left(dot) : name;
}

}  // namespace

QString videosDirectoryUrl() {
    const QString folder = foundation::temporaryDirectory() + "/Videos";
    // An existing directory returns here without touching the file system again.
    if (QFileInfo(folder).isDir()) return folder;
    std::error_code error;
    fs::create_directories(nativePath(folder), error);
    if (error || !QFileInfo(folder).isDir()) {
        foundation::print(
            QString("Failed to create the folder %1: %2")
                .arg(folder, error ? message(error) : QStringLiteral("Not a directory")));
    }
    return folder;
}

QString makeOutputUrl(const QString& originalName, const QString& fileExtension) {
    foundation::DateFormatter formatter;
    formatter.setDateFormat("yyyy_MM_dd_HHmmss");
    const QString stamp = formatter.stringFromDate(foundation::currentDate());
    // Only the last component of the name is used, so the file always lands inside the work folder.
    const QString base = QFileInfo(deletingPathExtension(originalName)).fileName();
    // For example, "trip.mov" with ".mp4" gives <folder>/trip_<stamp>.mp4.
    return videosDirectoryUrl() + "/" + base + "_" + stamp + fileExtension;
}

QString unusedUrl(const QString& url) {
    const QFileInfo info(url);
    const QString suffix = info.suffix();
    // For "a/clip.mov" the stem is "a/clip" and the extension ".mov". A name that is only a
    // suffix, such as ".mov", keeps the whole url as its stem and gets no extension, so the
    // numbers go at the end: ".mov_2".
    const QString stem = suffix.isEmpty() || info.completeBaseName().isEmpty()
                             ? url
                             : url.left(url.size() - suffix.size() - 1);
    const QString extension = stem.size() == url.size() ? QString() : "." + suffix;
    QString candidate = url;
    std::error_code error;
    // symlink_status makes a dangling link count as taken. If the status cannot be read, exists is
    // false, so the loop stops and returns the current candidate.
    for (int n = 2; fs::exists(fs::symlink_status(nativePath(candidate), error)); ++n)
        candidate = stem + "_" + QString::number(n) + extension;
    return candidate;
}

void removeAllVideos() {
    const QString folder = videosDirectoryUrl();
    std::error_code error;
    fs::directory_iterator it(nativePath(folder), error);
    std::vector<QString> names;
    // Names are collected first and removed afterwards, so the deletions do not disturb the
    // iteration.
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        names.push_back(
            QFile::decodeName(QByteArray::fromStdString(it->path().filename().string())));
    }
    if (error) {
        foundation::print(QString("Failed to list the folder %1: %2").arg(folder, message(error)));
        return;
    }
    try {
        // The first FileError ends the loop, and the entries after it are left in place.
        for (const QString& name : names) removeFile(name, folder);
    } catch (const FileError& e) {
        foundation::print(QString::fromUtf8(e.what()));
    }
}

void removeFile(const QString& named, const QString& in) {
    const QString path = in + "/" + named;
    const fs::path native = nativePath(path);
    std::error_code error;
    // A missing entry is an error, as for the file manager; remove_all would pass it by.
    if (!fs::exists(fs::symlink_status(native, error))) {
        // symlink_status reports a missing path without setting an error, so "no such file" is
        // supplied here.
        if (!error) error = std::make_error_code(std::errc::no_such_file_or_directory);
    } else {
        // Directories are removed recursively; for a symlink, remove_all removes the link itself.
        fs::remove_all(native, error);
    }
    if (error) {
        throw FileError(QString("Failed to remove %1: %2").arg(path, message(error)).toStdString());
    }
}

}  // namespace qv::VideoFileManager
