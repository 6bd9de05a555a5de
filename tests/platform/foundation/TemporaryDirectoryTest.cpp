/*
 * Tests temporaryDirectory. By default it makes a private folder with mode 0700 in TMPDIR, named
 * for the effective user id, and reuses it. If that path is a symlink, a plain file, a folder open
 * to the group or others, or a folder owned by another user, it is left alone and a 0700 folder
 * under XDG_CACHE_HOME is used instead. An override from setTemporaryDirectory is used, without
 * its trailing slash, until it is cleared, and many first calls at once agree. The fixture points
 * both variables at fresh folders and clears the override before and after each test.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "QtPrinters.h"
#include "foundation/TemporaryDirectory.h"

using foundation::setTemporaryDirectory;
using foundation::temporaryDirectory;

namespace {

mode_t modeOf(const QString& path) {
    struct stat st {};
    // lstat reports a symlink's own mode rather than its target's. On failure this returns 0, for
    // which S_ISDIR is false.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode : 0;
}

// Points TMPDIR and XDG_CACHE_HOME at fresh folders for one test and restores them after.
class TemporaryDirectoryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        savedTmp_ = qgetenv("TMPDIR");
        savedCache_ = qgetenv("XDG_CACHE_HOME");
        qputenv("TMPDIR", QFile::encodeName(tmp_.path()));
        qputenv("XDG_CACHE_HOME", QFile::encodeName(cache_.path()));
        // An empty override lets the folder be chosen from the environment just set.
        setTemporaryDirectory({});
    }
    void TearDown() override {
        restore("TMPDIR", savedTmp_);
        restore("XDG_CACHE_HOME", savedCache_);
        setTemporaryDirectory({});
    }
    static void restore(const char* name, const QByteArray& value) {
        // isNull separates a variable that was unset from one set to empty, so each is restored as
        // it was.
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    QString sharedPath() const {
        // The expected folder name ends in the effective user id, so two users sharing TMPDIR get
        // different folders.
        return tmp_.path() + "/quorvelstrand-" + QString::number(::geteuid());
    }
    QString fallbackPath() const { return cache_.path() + "/quorvelstrand/tmp"; }

    QTemporaryDir tmp_;
    QTemporaryDir cache_;
    QByteArray savedTmp_;
    QByteArray savedCache_;
};

TEST_F(TemporaryDirectoryTest, MadePrivateInTheSharedFolderWhenAbsent) {
    const QString path = temporaryDirectory();
    EXPECT_EQ(path, sharedPath());
    EXPECT_TRUE(S_ISDIR(modeOf(path)));
    EXPECT_EQ(modeOf(path) & 0777, mode_t(0700));
    EXPECT_EQ(temporaryDirectory(), path);  // used again, not replaced
}

TEST_F(TemporaryDirectoryTest, AnUnsafePathInTheSharedFolderIsNotUsed) {
    struct Case {
        const char* name;
        // make builds the unsafe thing at `at`. `elsewhere` is a spare path, inside a scratch
        // folder, for rows that need a link target.
        std::function<bool(const QString& at, const QString& elsewhere)> make;
    };
    std::vector<Case> cases = {
        {"a symlink to a private folder",
         [](const QString& at, const QString& elsewhere) {
             // The target itself is private, so only the link makes this path unsafe.
             return QDir().mkdir(elsewhere) && testsupport::setMode(elsewhere, 0700) &&
                    QFile::link(elsewhere, at);
         }},
        {"a plain file",
         [](const QString& at, const QString&) {
             QFile f(at);
             return f.open(QIODevice::WriteOnly);
         }},
        {"a folder open to others",
         [](const QString& at, const QString&) {
             return QDir().mkdir(at) && testsupport::setMode(at, 0777);
         }},
        {"a folder open to the group",
         [](const QString& at, const QString&) {
             return QDir().mkdir(at) && testsupport::setMode(at, 0750);
         }},
    };
    // Only root can give a folder to another user; elsewhere that row cannot be built.
    if (::geteuid() == 0) {
        cases.push_back({"a folder of another user", [](const QString& at, const QString&) {
                             return QDir().mkdir(at) && testsupport::setMode(at, 0700) &&
                                    testsupport::giveToNobodyIfRoot(at);
                         }});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir scratch;
        const QString at = sharedPath();
        ASSERT_TRUE(c.make(at, scratch.filePath("elsewhere")));
        // The mode is taken with lstat before the call, so a changed link, file or folder shows up
        // below.
        const mode_t before = modeOf(at);

        const QString path = temporaryDirectory();
        EXPECT_EQ(path, fallbackPath());
        EXPECT_TRUE(S_ISDIR(modeOf(path)));
        EXPECT_EQ(modeOf(path) & 0777, mode_t(0700));
        EXPECT_EQ(modeOf(at), before);  // left as it was

        // Every row reuses the same path. remove takes a file or link, and removeRecursively takes
        // a folder.
        QFile::remove(at);
        QDir(at).removeRecursively();
    }
}

TEST_F(TemporaryDirectoryTest, OverrideIsUsedAsGivenUntilCleared) {
    QTemporaryDir elsewhere;
    setTemporaryDirectory(elsewhere.path() + "/tools/");
    // The override comes back without its trailing slash, and the folder has been created.
    EXPECT_EQ(temporaryDirectory(), elsewhere.path() + "/tools");
    EXPECT_TRUE(QFileInfo(elsewhere.path() + "/tools").isDir());
    setTemporaryDirectory({});
    EXPECT_EQ(temporaryDirectory(), sharedPath());
}

TEST_F(TemporaryDirectoryTest, FirstUseFromManyThreadsAgrees) {
    std::vector<QString> paths(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < paths.size(); ++i) {
        // All eight threads race for the first use, with no folder there yet.
        threads.emplace_back([&paths, i] { paths[i] = temporaryDirectory(); });
    }
    for (auto& t : threads) t.join();
    for (const QString& p : paths) EXPECT_EQ(p, sharedPath());
}

}  // namespace
