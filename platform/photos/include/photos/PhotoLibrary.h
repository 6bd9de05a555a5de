// The video library: a folder of the application's own under the user's Videos folder. Saves copy,
// never move, never overwrite, and a failed save leaves nothing behind.
#pragma once

#include <QString>
#include <functional>
#include <optional>

namespace photos {

inline constexpr int kErrorAccessUserDenied = 3311;
// The domain of kErrorAccessUserDenied; other failures carry kPosixErrorDomain and the errno value.
inline constexpr const char* kPhotoErrorDomain = "PhotoLibrary";
inline constexpr const char* kPosixErrorDomain = "POSIX";

struct PhotoError {
    QString domain;
    int code = 0;
    QString localizedDescription;
};

class PhotoLibrary {
  public:
    static PhotoLibrary& shared();
    // Where new videos go: the folder from the environment variable QV_VIDEO_LIBRARY, else the
    // user-defaults setting "videoLibraryPath" (foundation::UserDefaults::standard()), else the XDG
    // videos folder (QStandardPaths::MoviesLocation) + "/Quorvelstrand". Made when first written
    // to.
    QString folderPath() const;
    void setFolderPath(const QString& path);  // tests, tools; empty = the default again

    struct SaveResult {
        bool success = false;
        std::optional<PhotoError> error;
        QString savedPath;
    };
    // Adds a new video from the file at `path`: copied (never moved) under the file's own name into
    // the folder; a taken name gets " 2", " 3", ... before the extension, never overwriting (an
    // exclusive create, no check-then-write race); the copy is written under a hidden temporary
    // name and only appears under its final name when complete, so a failed copy leaves nothing.
    // Runs on a worker thread; `completion` runs once on that worker thread. A folder that cannot
    // be made or written answers code 3311 with a readable description that names the folder; any
    // other failure (a missing source, a full disk, a short write) its own code and description.
    // The source file is never changed.
    void saveVideo(const QString& path, std::function<void(SaveResult)> completion);
    // The same save, done on the calling thread.
    SaveResult saveVideoNow(const QString& path);

  private:
    PhotoLibrary() = default;
};

}  // namespace photos
