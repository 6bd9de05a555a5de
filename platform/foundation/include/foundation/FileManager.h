// File operations with a person-readable error, on paths that stand for file URLs. Any thread.
#pragma once

#include <QString>
#include <optional>

namespace foundation {

struct FileError {
    int code = 0;  // errno value
    QString localizedDescription;
};

bool fileExists(const QString& path);
// Removes a file, or a folder with everything in it.
std::optional<FileError> removeItem(const QString& path);
// Copies a file to a path where nothing is yet; an existing destination is an error. The kernel
// moves the bytes, so the file is never held in memory, however large.
std::optional<FileError> copyItem(const QString& from, const QString& to);

}  // namespace foundation
