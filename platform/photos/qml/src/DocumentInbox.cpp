/*
 * Copies a file chosen in the document dialog into a private folder of its own under the inbox on
 * a worker thread, then reports the copy's path or an error on the main thread through signals.
 * importFile checks the type synchronously before any work is queued, so a wrong or missing file
 * fails at once. The worker makes the inbox and a uniquely named subfolder, copies into it, and
 * removes the subfolder when the copy fails. makePrivateFolder accepts only a directory owned by
 * the current user and tightens its mode to 0700.
 */
#include "DocumentInbox.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QUuid>
#include <cerrno>

#include "foundation/Console.h"
#include "foundation/FileManager.h"
#include "foundation/MainQueue.h"
#include "foundation/TemporaryDirectory.h"
#include "foundation/WorkQueue.h"
#include "photos/Picker.h"

namespace photos {

namespace {

// Makes a private folder; an existing one must be a real folder of ours.
bool makePrivateFolder(const QString& path, QString* error) {
    const QByteArray native = QFile::encodeName(path);
    // EEXIST is accepted because the inbox stays between imports; the lstat below then checks what
    // exists.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        *error = QString("The folder \u201C%1\u201D cannot be made: %2")
                     .arg(path, QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    struct stat info {};
    // lstat rather than stat, so a symbolic link at the path is refused instead of followed.
    if (::lstat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != ::getuid()) {
        *error = QString("The folder \u201C%1\u201D is not usable").arg(path);
        return false;
    }
    // An existing folder with group or other permission bits set is reduced to 0700.
    if ((info.st_mode & 0077) != 0) ::chmod(native.constData(), 0700);
    return true;
}

}  // namespace

QString DocumentInbox::inboxPath() {
    return foundation::temporaryDirectory() + "/Inbox";
}

QStringList DocumentInbox::nameFilters(const QString& contentType) const {
    return nameFiltersForType(contentType);
}

bool DocumentInbox::importFile(const QUrl& url, const QString& contentType) {
    const QString source = url.isLocalFile() ? url.toLocalFile() : url.toString();
    if (!fileConformsToType(source, contentType)) {
        const QString description = QFileInfo(source).isFile()
                                        ? QString("The file \u201C%1\u201D is not of the type %2.")
                                              .arg(QFileInfo(source).fileName(), contentType)
                                        : QString("No file at \u201C%1\u201D.").arg(source);
        foundation::print(description);
        emit importFailed(description);
        return false;
    }
    // QPointer lets the main-thread reply below notice that the inbox object was destroyed while
    // the copy ran, and drop the result.
    QPointer<DocumentInbox> self(this);
    foundation::WorkQueue::shared().async([self, source] {
        QString error;
        // A new uppercase UUID folder per import keeps picks with the same file name from
        // colliding.
        const QString folder =
            inboxPath() + "/" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        QString copy;
        // The inbox is made before its subfolder; the short-circuit leaves the first failure in
        // error.
        if (makePrivateFolder(inboxPath(), &error) && makePrivateFolder(folder, &error)) {
            copy = folder + "/" + QFileInfo(source).fileName();
            if (const auto failure = foundation::copyItem(source, copy)) {
                error = failure->localizedDescription;
                // An empty path tells the main-thread side to report error instead of a pick.
                copy.clear();
                QDir(folder).removeRecursively();
            }
        }
        foundation::dispatchAsyncMain([self, copy, error] {
            if (!self) return;
            if (copy.isEmpty()) {
                foundation::print(error);
                emit self->importFailed(error);
            } else {
                emit self->pickedDocuments({copy});
            }
        });
    });
    return true;
}

}  // namespace photos
