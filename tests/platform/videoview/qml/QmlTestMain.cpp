// The video player view's Quick tests. Each test gets a fresh player handle over a clip made here
// with ffmpeg, with a sound output on no device (as on a machine without sound).
#include <QAudioDevice>
#include <QDir>
#include <QIcon>
#include <QMetaObject>
#include <QPointer>
#include <QQmlContext>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>

#include "RunProgram.h"
#include "foundation/MainQueue.h"
#include "media/Player.h"
#include "videoview/AudioSinkOutput.h"
#include "videoview/PlayerHandle.h"

Q_IMPORT_QML_PLUGIN(Quorvelstrand_VideoPlugin)
Q_IMPORT_QML_PLUGIN(Quorvelstrand_PlatformPlugin)

class Fixture : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool clipReady READ clipReady CONSTANT)
  public:
    explicit Fixture(QString clip) : clip_(std::move(clip)) {}
    bool clipReady() const { return QFile::exists(clip_); }

    // A paused player on the clip (4 s), behind a new handle.
    Q_INVOKABLE videoview::PlayerHandle* makePlayer() {
        if (handle_) handle_->deleteLater();
        auto player = std::make_shared<media::Player>(foundation::mainQueueExecutor());
        handle_ = new videoview::PlayerHandle(
            player, std::make_shared<videoview::AudioSinkOutput>(QAudioDevice()), this);
        player->replaceCurrentItem(
            media::PlayerItem::make(media::Asset::fromPath(clip_.toStdString())));
        handle_->refresh();
        return handle_;
    }
    Q_INVOKABLE bool soundMuted(videoview::PlayerHandle* handle) const {
        return handle && handle->sound() && handle->sound()->isMuted();
    }

  private:
    QString clip_;
    QPointer<videoview::PlayerHandle> handle_;
};

class Setup : public QObject {
    Q_OBJECT
  public slots:
    void applicationAvailable() {
        qputenv("QT_QUICK_BACKEND", "software");
        // As the application does: offscreen, the only default icon path is the resources'.
        QIcon::setThemeSearchPaths({QStringLiteral("/usr/share/icons")});
        QIcon::setThemeName(QStringLiteral("Adwaita"));
        const QString clip = dir_.filePath("clip.mp4");
        qvtest::runProgram("ffmpeg", {"-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f",
                                      "lavfi", "-i", "testsrc2=s=160x90:r=25:d=4", "-f", "lavfi",
                                      "-i", "sine=frequency=440:duration=4", "-c:v", "libx264",
                                      "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", clip});
        fixture_ = std::make_unique<Fixture>(clip);
    }
    void qmlEngineAvailable(QQmlEngine* engine) {
        engine->rootContext()->setContextProperty("fixture", fixture_.get());
    }

  private:
    QTemporaryDir dir_;
    std::unique_ptr<Fixture> fixture_;
};

QUICK_TEST_MAIN_WITH_SETUP(videoview, Setup)

#include "QmlTestMain.moc"
