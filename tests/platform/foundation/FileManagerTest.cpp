// Copying and removing files: a copy never replaces what is there, and every failure says what
// failed and why.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cerrno>

#include "QtPrinters.h"
#include "foundation/FileManager.h"

namespace {

class FileManagerTest : public ::testing::Test {
  protected:
    QTemporaryDir dir;
    // Joins names with "/", so names like "folder/inner/deep.mov" reach into subfolders.
    QString path(const QString& name) const { return dir.path() + "/" + name; }
    // A failed open is recorded by the EXPECT, but the name is still returned. The file is closed,
    // and flushed, when f goes out of scope.
    QString write(const QString& name, const QByteArray& bytes) const {
        QFile f(path(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName();
    }
    static QByteArray read(const QString& file) {
        QFile f(file);
        // A missing or unreadable file gives a marker that never equals real contents, so the
        // comparison fails instead of matching an empty file.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
    }
};

TEST_F(FileManagerTest, ACopyGoesOnlyWhereNothingIsAndFailuresSayWhy) {
    write("source.mov", "picture and sound");
    write("taken.mov", "already here");
    QDir().mkpath(path("folder"));
    // code is the errno value expected in the error. A missing parent folder counts as ENOENT,
    // just as a missing source does.
    const struct {
        const char* name;
        const char* from;
        const char* to;
        int code;  // 0: copied
    } cases[] = {
        {"to a free name", "source.mov", "copy.mov", 0},
        {"onto a taken name", "source.mov", "taken.mov", EEXIST},
        {"from nothing", "missing.mov", "other.mov", ENOENT},
        {"from a folder", "folder", "other.mov", EISDIR},
        {"into a missing folder", "source.mov", "nowhere/copy.mov", ENOENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto error = foundation::copyItem(path(c.from), path(c.to));
        if (c.code == 0) {
            EXPECT_FALSE(error.has_value());
            EXPECT_EQ(read(path(c.to)), "picture and sound");
            // A successful copy has no message to check, so the error checks are skipped.
            continue;
        }
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->code, c.code);
        // The message must name the source by its file name, for example "missing.mov".
        EXPECT_TRUE(error->localizedDescription.contains(QFileInfo(c.from).fileName()))
            << error->localizedDescription.toStdString();
    }
    // Neither the refused copy nor the successful ones changed the taken file or the source.
    EXPECT_EQ(read(path("taken.mov")), "already here");
    EXPECT_EQ(read(path("source.mov")), "picture and sound");
}

TEST_F(FileManagerTest, RemovingTakesFilesAndFoldersAndReportsWhatIsNotThere) {
    write("file.mov", "x");
    QDir().mkpath(path("folder/inner"));
    write("folder/inner/deep.mov", "y");
    EXPECT_TRUE(foundation::fileExists(path("file.mov")));
    EXPECT_FALSE(foundation::removeItem(path("file.mov")).has_value());
    EXPECT_FALSE(foundation::fileExists(path("file.mov")));
    // Removing a folder also removes what it holds, here folder/inner/deep.mov.
    EXPECT_FALSE(foundation::removeItem(path("folder")).has_value());
    EXPECT_FALSE(QFileInfo::exists(path("folder")));
    // A second removal of the same file reports ENOENT and names the file.
    const auto missing = foundation::removeItem(path("file.mov"));
    ASSERT_TRUE(missing.has_value());
    EXPECT_EQ(missing->code, ENOENT);
    EXPECT_TRUE(missing->localizedDescription.contains("file.mov"));
    // A dangling link is there, and it is the link that goes.
    ASSERT_TRUE(QFile::link(path("nowhere"), path("link.mov")));
    EXPECT_TRUE(foundation::fileExists(path("link.mov")));
    EXPECT_FALSE(foundation::removeItem(path("link.mov")).has_value());
    EXPECT_FALSE(foundation::fileExists(path("link.mov")));
}

}  // namespace
