// The work folder "Videos" in the application's temporary folder: where picked copies and exports
// are written, how they are named, and its emptying. Paths stand for file URLs. Any thread.
#pragma once

#include <QString>
#include <stdexcept>

namespace qv::VideoFileManager {

// A failed removal, with the file system's message.
struct FileError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The work folder, made when missing (a failure goes to the console; the path is returned all the
// same).
QString videosDirectoryUrl();
// A new file in the work folder: the name without its extension, "_", the time stamp
// "yyyy_MM_dd_HHmmss" and `fileExtension` as given (with its dot). The name is not compared with
// what the folder holds.
QString makeOutputUrl(const QString& originalName, const QString& fileExtension);
// `url` when nothing is there, else the first of "name_2.ext", "name_3.ext", ... that is free. An
// export never overwrites, so two saves within one second need different names.
QString unusedUrl(const QString& url);
// Removes the folder's entries one by one; the first failure goes to the console and ends the
// emptying.
void removeAllVideos();
// Throws FileError (a std::runtime_error with the file manager's message) when the removal fails.
void removeFile(const QString& named, const QString& in);

}  // namespace qv::VideoFileManager
