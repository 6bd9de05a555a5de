/*
 * Wraps std::filesystem to check whether a path exists, remove it recursively or copy a single
 * file. Failures come back as a FileError built from the error_code value and a sentence naming
 * the file in curly quotes. Paths go through QFile::encodeName, so names reach the system in its
 * local file encoding.
 */
#include "foundation/FileManager.h"

#include <QFile>
#include <QFileInfo>
#include <filesystem>
#include <system_error>

namespace foundation {

namespace {

namespace fs = std::filesystem;

fs::path nativePath(const QString& path) {
    return fs::path(QFile::encodeName(path).toStdString());
}

FileError makeError(const std::error_code& error, const QString& what) {
    return {error.value(), what + ": " + QString::fromStdString(error.message()) + "."};
}

QString quotedName(const QString& path) {
    return "\u201C" + QFileInfo(path).fileName() + "\u201D";
}

}  // namespace

bool fileExists(const QString& path) {
    std::error_code error;
    // symlink_status does not follow links, so a dangling symbolic link counts as existing; a
    // failed lookup gives false.
    return fs::exists(fs::symlink_status(nativePath(path), error));
}

std::optional<FileError> removeItem(const QString& path) {
    const fs::path native = nativePath(path);
    std::error_code error;
    // A missing path is reported as ENOENT, because remove_all on a missing path removes nothing
    // and reports no error.
    if (!fs::exists(fs::symlink_status(native, error)) && !error)
        error = std::make_error_code(std::errc::no_such_file_or_directory);
    else if (!error)
        fs::remove_all(native, error);
    if (error) return makeError(error, QString("%1 couldn't be removed").arg(quotedName(path)));
    return std::nullopt;
}

std::optional<FileError> copyItem(const QString& from, const QString& to) {
    std::error_code error;
    const fs::path source = nativePath(from);
    const fs::file_status status = fs::status(source, error);
    // fs::status follows links, and a not_found status arrives with the error already set, so that
    // case is let through and rewritten as ENOENT. Directories give EISDIR and other non-regular
    // files give EINVAL.
    if (!error || status.type() == fs::file_type::not_found) {
        if (status.type() == fs::file_type::not_found)
            error = std::make_error_code(std::errc::no_such_file_or_directory);
        else if (fs::is_directory(status))
            error = std::make_error_code(std::errc::is_a_directory);
        else if (!fs::is_regular_file(status))
            error = std::make_error_code(std::errc::invalid_argument);
    }
    // libstdc++ copies with sendfile: the bytes go from file to file inside the kernel.
    if (!error) fs::copy_file(source, nativePath(to), fs::copy_options::none, error);
    if (error) {
        return makeError(error, QString("%1 couldn't be copied to %2")
                                    .arg(quotedName(from), quotedName(QFileInfo(to).path())));
    }
    return std::nullopt;
}

}  // namespace foundation
