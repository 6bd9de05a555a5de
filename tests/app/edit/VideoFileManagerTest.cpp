// The work folder: where it is, how new files are named, and how it is emptied.
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "EditTestSupport.h"
#include "VideoFileManager.h"
#include "foundation/DateFormatter.h"

using namespace edittest;
namespace vfm = qv::VideoFileManager;

namespace {

class VideoFileManagerTest : public Sandbox {
protected:
    // The sandbox's own setup runs first, then the clock is pinned, so every name made in these
    // tests carries the one stamp written out in the expected names below.
    void SetUp() override {
        Sandbox::SetUp();
        foundation::setCurrentDateForTesting(QDateTime(QDate(2024, 3, 5), QTime(14, 8, 30)));
    }
    void TearDown() override {
        // Passing nullopt hands back the real clock before the sandbox is torn down (the reverse
        // of setup), so no later test inherits the pinned time.
        foundation::setCurrentDateForTesting(std::nullopt);
        Sandbox::TearDown();
    }
    // The work folder these tests expect; returned URLs are compared to it as plain strings, so
    // any other spelling of the same path would fail.
    QString folder() const { return qpath("tmp") + "/Videos"; }
    // Creates an empty file, or truncates one that exists. An ASSERT inside a void helper only
    // returns from the helper, so the calling test carries on after a failed open.
    void touch(const QString& file) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << file.toStdString();
    }
};

TEST_F(VideoFileManagerTest, TheFolderIsMadeWhenMissingAndKeptWhenThere) {
    // The folder must be absent here so that the first call below is what creates it.
    ASSERT_FALSE(QFileInfo::exists(folder()));
    EXPECT_EQ(vfm::videosDirectoryUrl(), folder());
    EXPECT_TRUE(QFileInfo(folder()).isDir());
    // A file put in the folder shows that a second call keeps what is there instead of making the
    // folder anew.
    touch(folder() + "/kept.mov");
    EXPECT_EQ(vfm::videosDirectoryUrl(), folder());
    EXPECT_TRUE(QFileInfo::exists(folder() + "/kept.mov"));
}

// Only the last extension of the original is dropped ("clip.final" stays whole). A name that
// starts with its only dot is all base. Leading path parts are cut off, so the result stays in the
// folder. The given extension is used as it is, case included.
TEST_F(VideoFileManagerTest, NewNamesKeepTheBaseAndStampAndStayInTheFolder) {
    const struct {
        const char* original;
        const char* extension;
        const char* expected;
    } cases[] = {
        {"clip.mp4", ".mov", "clip_2024_03_05_140830.mov"},
        {"clip.final.mov", ".mp4", "clip.final_2024_03_05_140830.mp4"},
        {"noextension", ".mov", "noextension_2024_03_05_140830.mov"},
        {".hidden", ".mov", ".hidden_2024_03_05_140830.mov"},
        {"../../etc/passwd.mov", ".mp4", "passwd_2024_03_05_140830.mp4"},
        {"ビデオ.MOV", ".MOV", "ビデオ_2024_03_05_140830.MOV"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.original);
        // Both strings go through fromUtf8 because the non-ASCII case is written as UTF-8 bytes in
        // the source.
        const QString url = vfm::makeOutputUrl(QString::fromUtf8(c.original), QString::fromUtf8(c.extension));
        EXPECT_EQ(url, folder() + "/" + QString::fromUtf8(c.expected));
    }
}

TEST_F(VideoFileManagerTest, NamesAreNotComparedButAnUnusedOneCanBeAsked) {
    const QString first = vfm::makeOutputUrl("clip.mp4", ".mov");
    touch(first);
    // Within the same second the same name comes back, as callers that replace the file expect.
    EXPECT_EQ(vfm::makeOutputUrl("clip.mp4", ".mov"), first);
    // A taken name gets "_2" before its extension, and then "_3" once "_2" is taken as well; the
    // count restarts from the given name each time.
    EXPECT_EQ(vfm::unusedUrl(first), folder() + "/clip_2024_03_05_140830_2.mov");
    touch(folder() + "/clip_2024_03_05_140830_2.mov");
    EXPECT_EQ(vfm::unusedUrl(first), folder() + "/clip_2024_03_05_140830_3.mov");
    // A name that nothing holds comes back unchanged, with no suffix.
    EXPECT_EQ(vfm::unusedUrl(folder() + "/free.mp4"), folder() + "/free.mp4");
    // A dangling link also holds the name: writing through it would land elsewhere.
    ASSERT_TRUE(QFile::link(qpath("nowhere"), folder() + "/other.mp4"));
    // The link's target does not exist, so the name is taken even though nothing can be read
    // through it.
    EXPECT_EQ(vfm::unusedUrl(folder() + "/other.mp4"), folder() + "/other_2.mp4");
    // Without an extension, and a hidden name that is all extension.
    touch(folder() + "/plain");
    EXPECT_EQ(vfm::unusedUrl(folder() + "/plain"), folder() + "/plain_2");
    touch(folder() + "/.hidden");
    EXPECT_EQ(vfm::unusedUrl(folder() + "/.hidden"), folder() + "/.hidden_2");
}

// The link points at a file outside the work folder; emptying must remove the link itself and
// leave its target alone.
TEST_F(VideoFileManagerTest, EmptyingRemovesFilesFoldersAndLinksButNotWhatLinksPointAt) {
    const QString outside = qpath("outside.mov");
    touch(outside);
    // Called only for its side effect of making the folder.
    vfm::videosDirectoryUrl();
    touch(folder() + "/a.mov");
    touch(folder() + "/.b.mp4");
    ASSERT_TRUE(QDir(folder()).mkpath("sub/deeper"));
    touch(folder() + "/sub/deeper/c.mov");
    ASSERT_TRUE(QFile::link(outside, folder() + "/link.mov"));
    vfm::removeAllVideos();
    // Hidden and System are included so that dot-files and links (dangling ones too) would be
    // counted if any were left; NoDotAndDotDot drops "." and "..".
    EXPECT_TRUE(QDir(folder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).isEmpty());
    EXPECT_TRUE(QFileInfo::exists(outside));
}

TEST_F(VideoFileManagerTest, RemovingAMissingEntryThrowsWithTheSystemMessage) {
    // The folder is made first, so the only thing missing is the entry itself.
    vfm::videosDirectoryUrl();
    try {
        vfm::removeFile("absent.mov", folder());
        // Reached only if removeFile returned without throwing.
        FAIL() << "no error";
    } catch (const vfm::FileError& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("absent.mov"), std::string::npos) << what;
        // The message must carry both the file's name and the system's own text for a missing
        // entry.
        EXPECT_NE(what.find("No such file"), std::string::npos) << what;
    }
}

TEST_F(VideoFileManagerTest, AFailedEmptyingGoesToTheConsoleAndStopsQuietly) {
    // A folder that cannot be listed: the work folder path is a file.
    QDir().mkpath(qpath("tmp"));
    // A plain file now sits where the folder should be, so listing it fails.
    touch(folder());
    vfm::removeAllVideos();
    const auto lines = console.lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const QString& l) { return l.startsWith("Failed to"); }));
    // The failed emptying leaves the file in place, and the call above must not throw.
    EXPECT_TRUE(QFileInfo(folder()).isFile());
}

}  // namespace
