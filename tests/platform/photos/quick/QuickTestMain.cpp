// Quick Tests of the photo picker sheet and the document dialog, offscreen, over a folder of three short clips made here
// (with known modification times) and an empty folder.
#include <QtQml/qqmlextensionplugin.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QtQuickTest>

#include "DocumentInbox.h"
#include "RunProgram.h"
#include "UiBridge.h"
#include "foundation/TemporaryDirectory.h"
#include "foundation/LocalizedStrings.h"

// Links in the two QML plugins' modules statically, so QML imports of them resolve without plugin
// files on disk.
Q_IMPORT_QML_PLUGIN(Quorvelstrand_PlatformPlugin)
Q_IMPORT_QML_PLUGIN(Quorvelstrand_PhotosPlugin)

class PickerFixture : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString libraryPath MEMBER libraryPath CONSTANT)
    Q_PROPERTY(QString emptyPath MEMBER emptyPath CONSTANT)
    // The clips' paths, newest first.
    Q_PROPERTY(QStringList newestFirst MEMBER newestFirst CONSTANT)
    // Where the document dialog's copies go.
    Q_PROPERTY(QString inboxPath MEMBER inboxPath CONSTANT)
  public:
    // Filled in by Setup::applicationAvailable and read by QML only through the registered
    // singleton.
    QString libraryPath, emptyPath, inboxPath;
    QStringList newestFirst;
};

// Qt Quick Test calls applicationAvailable once before any QML engine exists, then
// qmlEngineAvailable for each engine, so the fixture is always built before it is registered.
class Setup : public QObject {
    Q_OBJECT

  public slots:
    void applicationAvailable() {
        ui::UiBridge::setUpIconTheme();
        // qFatal aborts the whole run, so a missing string table or folder fails every test at
        // once.
        if (!foundation::loadLocalizedStrings("en")) qFatal("no string table for en");
        if (!dir_.isValid()) qFatal("no temporary folder");
        fixture_ = new PickerFixture;
        // Parented to the application, so it lives for the whole run and not just for one engine.
        fixture_->setParent(qApp);
        fixture_->libraryPath = dir_.path() + "/Videos";
        fixture_->emptyPath = dir_.path() + "/Empty";
        foundation::setTemporaryDirectory(dir_.path() + "/tmp");
        fixture_->inboxPath = photos::DocumentInbox::inboxPath();
        // Creates Videos and its Quorvelstrand subfolder, plus the empty folder; ffmpeg writes
        // into these folders, so they must exist first.
        QDir().mkpath(fixture_->libraryPath + "/Quorvelstrand");
        QDir().mkpath(fixture_->emptyPath);
        const QDateTime now = QDateTime::currentDateTime();
        // Each clip has a path under Videos, a fill colour, a length in seconds and an age in
        // minutes for its modification time.
        const struct {
            const char* name;
            const char* colour;
            int seconds;
            int minutesAgo;
        } clips[] = {{"Quorvelstrand/saved.mp4", "red", 3, 1},
                     {"b.mov", "green", 1, 30},
                     {"a.mp4", "blue", 65, 10}};
        for (const auto& c : clips) {
            const QString file = fixture_->libraryPath + "/" + c.name;
            // Encodes a solid-colour 96x64 H.264 clip at 2 frames a second from ffmpeg's lavfi
            // colour source; for a.mp4 that is 65 s, or 130 frames. -y overwrites and -nostdin
            // keeps ffmpeg off standard input.
            const int exitCode = qvtest::runProgram(
                "ffmpeg", {"-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                           QString("color=%1:s=96x64:d=%2:r=2").arg(c.colour).arg(c.seconds),
                           "-c:v", "libx264", "-pix_fmt", "yuv420p", file});
            if (exitCode != 0) qFatal("ffmpeg could not make %s", c.name);
            QFile f(file);
            // The file is opened first because setFileTime needs an open file.
            f.open(QIODevice::ReadWrite);
            // For a.mp4, minutesAgo 10 sets the time to now minus 600 s.
            f.setFileTime(now.addSecs(-60 * c.minutesAgo), QFileDevice::FileModificationTime);
        }
        // Ordered by age: saved.mp4 is 1 minute old, a.mp4 10 and b.mov 30, so the clip in the
        // subfolder comes first.
        fixture_->newestFirst = {fixture_->libraryPath + "/Quorvelstrand/saved.mp4",
                                 fixture_->libraryPath + "/a.mp4",
                                 fixture_->libraryPath + "/b.mov"};
    }

    void qmlEngineAvailable(QQmlEngine* engine) {
        engine->addImportPath("qrc:/");
        qmlRegisterSingletonInstance("QvTest", 1, 0, "PickerFixture", fixture_);
    }

  private:
    // Removed with all the clips when Setup is destroyed at the end of the run.
    QTemporaryDir dir_;
    PickerFixture* fixture_ = nullptr;
};

QUICK_TEST_MAIN_WITH_SETUP(photos_quick, Setup)

#include "QuickTestMain.moc"
