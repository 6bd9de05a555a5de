// The document dialog's inbox: a picked movie is copied off the main thread into a private folder
// of its own outside the work folder, and that copy is what the document picker hands on.
#include <sys/stat.h>

#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include "DocumentInbox.h"
#include "DocumentVideoPicker.h"
#include "PickerPresentation.h"
#include "PickerTestSupport.h"
#include "VideoFileManager.h"

using namespace pickertest;

namespace {

// Each test imports through a real inbox and records its signals, the thread they arrive on, and
// the permission bits of the folders it makes.
class InboxTest : public Sandbox {
  protected:
    // One import's result: the URLs picked, the failure descriptions, and whether every signal
    // arrived on the main thread.
    struct Outcome {
        std::vector<QString> picked;
        std::vector<QString> failures;
        bool allOnMainThread = true;
    };
    // Both signals are connected before importFile, so nothing emitted during the call is lost. It
    // then waits, with 10000 as its limit, for either signal, and runs the loop 100 more so that a
    // second, late signal would also be caught. The connections are removed before returning
    // because the lambdas hold a reference to the local outcome.
    Outcome import(photos::DocumentInbox& inbox, const QString& file, const QString& type,
                   bool* accepted) {
        Outcome outcome;
        const auto onMain = [&] {
            // ANDed in, so one signal off the main thread makes the flag false for good.
            outcome.allOnMainThread &=
                QThread::currentThread() == QCoreApplication::instance()->thread();
        };
        auto a = QObject::connect(&inbox, &photos::DocumentInbox::pickedDocuments,
                                  [&](const QVariantList& urls) {
                                      onMain();
                                      for (const auto& u : urls)
                                          outcome.picked.push_back(u.toString());
                                  });
        auto b = QObject::connect(&inbox, &photos::DocumentInbox::importFailed,
                                  [&](const QString& description) {
                                      onMain();
                                      outcome.failures.push_back(description);
                                  });
        *accepted = inbox.importFile(QUrl::fromLocalFile(file), type);
        waitUntil([&] { return !outcome.picked.empty() || !outcome.failures.empty(); }, 10000);
        runFor(100);
        QObject::disconnect(a);
        QObject::disconnect(b);
        return outcome;
    }
    // Only the permission bits (st_mode & 0777) are returned; -1 when stat fails, so a missing
    // folder never equals 0700.
    static int mode(const QString& path) {
        struct stat info {};
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777)
                                                                       : -1;
    }
};

TEST_F(InboxTest, APickedMovieIsCopiedIntoAPrivateFolderOfItsOwnThatEmptyingLeaves) {
    // The explicit length of 24 keeps the embedded zero bytes; without it the constructor would
    // stop at the first zero. Text is appended after the header.
    const QByteArray bytes = QByteArray(
                                 "\x00\x00\x00\x18"
                                 "ftypmp42\x00\x00\x00\x00"
                                 "mp42isom",
                                 24) +
                             "the user's holiday";
    const QString source = write("Holiday clip.mov", bytes);
    photos::DocumentInbox inbox;
    bool accepted = false;
    const Outcome first = import(inbox, source, photos::kTypeMovie, &accepted);
    EXPECT_TRUE(accepted);
    ASSERT_EQ(first.picked.size(), 1u);
    EXPECT_TRUE(first.failures.empty());
    EXPECT_TRUE(first.allOnMainThread);

    const QString copy = first.picked.front();
    const QString inboxFolder = dir.path() + "/tmp/Inbox";
    // The copy keeps the picked file's name, spaces included.
    EXPECT_EQ(QFileInfo(copy).fileName(), "Holiday clip.mov");
    // The copy's folder is a direct child of the inbox folder, one folder per import.
    EXPECT_EQ(QFileInfo(QFileInfo(copy).path()).path(), inboxFolder);
    // The "/" is appended so the prefix test matches only paths inside the work folder, not
    // siblings whose names merely begin the same way.
    EXPECT_FALSE(copy.startsWith(qv::VideoFileManager::videosDirectoryUrl() + "/"));
    EXPECT_EQ(read(copy), bytes);
    // The source is still whole: the import copies, it does not move.
    EXPECT_EQ(read(source), bytes);
    // Both the inbox folder and the copy's own folder allow access to their owner only.
    EXPECT_EQ(mode(inboxFolder), 0700);
    EXPECT_EQ(mode(QFileInfo(copy).path()), 0700);

    // Picking the same file again gives a second copy in a folder of its own.
    const Outcome second = import(inbox, source, photos::kTypeMovie, &accepted);
    ASSERT_EQ(second.picked.size(), 1u);
    // Same source, same name, but a different folder, so the first copy is not overwritten.
    EXPECT_NE(QFileInfo(second.picked.front()).path(), QFileInfo(copy).path());

    // The home screen empties the work folder; the inbox is not in it.
    QFile inWork(qv::VideoFileManager::videosDirectoryUrl() + "/export.mp4");
    ASSERT_TRUE(inWork.open(QIODevice::WriteOnly));
    inWork.close();
    // Emptying the work folder must delete the file written there and leave the inbox copy
    // untouched.
    qv::VideoFileManager::removeAllVideos();
    EXPECT_FALSE(inWork.exists());
    EXPECT_EQ(read(copy), bytes);

    // And that copy, unchanged, is what the document picker writes.
    Recorder<std::optional<QString>> url;
    qv::pickers::DocumentVideoPickerPresentation presentation(
        qv::pickers::DocumentVideoPicker{url.binding()});
    // The copy's path goes to the document video picker as a plain string.
    presentation.pickDocuments({copy});
    ASSERT_EQ(url.count(), 1u);
    // The binding receives exactly the copy's path, written once.
    EXPECT_EQ(url.writes->front().value, std::optional<QString>(copy));
}

// Each case uses a fresh inbox, so a folder left by one case cannot hide another's.
TEST_F(InboxTest, AFileOfAnotherTypeOrNoFileIsRefusedAndNothingIsCopied) {
    const struct {
        const char* name;
        QString file;
        const char* type;
    } cases[] = {
        {"an image for a movie", write("photo.png", QByteArray("\x89PNG\r\n\x1a\n", 8)),
         photos::kTypeMovie},
        {"text for a movie", write("notes.txt", "words"), photos::kTypeMovie},
        {"a movie for an image", write("clip.mp4", "x"), photos::kTypeImage},
        {"no file", path("gone.mov"), photos::kTypeMovie},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        photos::DocumentInbox inbox;
        // Starts true so that the check below shows importFile really returned false.
        bool accepted = true;
        const Outcome outcome = import(inbox, c.file, c.type, &accepted);
        EXPECT_FALSE(accepted);
        EXPECT_TRUE(outcome.picked.empty());
        // Exactly one failure is reported for each refusal.
        EXPECT_EQ(outcome.failures.size(), 1u);
        // A refused file does not even cause the inbox folder to be made.
        EXPECT_FALSE(QFileInfo::exists(dir.path() + "/tmp/Inbox"));
    }
}

}  // namespace
