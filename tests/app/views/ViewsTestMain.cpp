// Qt Quick Tests of the screens, offscreen: each test folder's settings, work folder and library
// live in a temporary folder, the view models see a fixed face instead of running the detectors,
// and a short clip made here stands for the user's video.
#include <QDir>
#include <QIcon>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

#include "EditScreen.h"
#include "ShareActions.h"
#include "UiBridge.h"
#include "ads/Ads.h"
#include "ui/StoreReview.h"
#include "EditViewModel.h"
#include "FixedDetection.h"
#include "QtPoolUnderTsan.h"
#include "RunProgram.h"
#include "ImageProcessor.h"
#include "foundation/LocalizedStrings.h"
#include "foundation/TemporaryDirectory.h"
#include "foundation/UserDefaults.h"
#include "photos/PhotoLibrary.h"

Q_IMPORT_QML_PLUGIN(Quorvelstrand_ViewsPlugin)
Q_IMPORT_QML_PLUGIN(Quorvelstrand_PlatformPlugin)
Q_IMPORT_QML_PLUGIN(Quorvelstrand_HudPlugin)
Q_IMPORT_QML_PLUGIN(Quorvelstrand_VideoPlugin)


// What the QML tests cannot see from the screen: the stored choices and the engine's mask history.
class Probe : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    Q_INVOKABLE void fillMaskHistory(QObject* screen) {
        auto& processor = *qobject_cast<qv::EditScreen*>(screen)->viewModel()->imageProcessor();
        const auto mask = imaging::Image::constantColor({1, 1, 1, 1}).cropped({0, 0, 8, 8});
        processor.setPrev1MaskImage(mask);
        processor.setPrev2MaskImage(mask);
        processor.setPrev3MaskImage(mask);
    }
    Q_INVOKABLE bool maskHistoryEmpty(QObject* screen) const {
        auto& processor = *qobject_cast<qv::EditScreen*>(screen)->viewModel()->imageProcessor();
        return processor.prev1MaskImage().isNull() && processor.prev2MaskImage().isNull() &&
               processor.prev3MaskImage().isNull();
    }
    Q_INVOKABLE qint64 stored(const QString& key) const {
        return foundation::UserDefaults::standard().integerForKey(key);
    }
    Q_INVOKABLE void raiseAlert(QObject* screen, const QString& title, const QString& message) {
        auto vm = qobject_cast<qv::EditScreen*>(screen)->viewModel();
        vm->setAlert(message.isEmpty() ? qv::AlertTypes::defaultButton(title)
                                       : qv::AlertTypes::defaultButton(title, message));
    }
    Q_INVOKABLE int libraryCount() const {
        return QDir(library).entryList(QDir::Files | QDir::NoDotAndDotDot).size();
    }
    QString library;
};

class Setup : public QObject {
    Q_OBJECT
public slots:
    void applicationAvailable() {
        qvtest::limitQtPoolUnderThreadChecker();
        // The share sheet would ask the desktop through child processes and the session bus: here
        // it stands on a desktop with no mail handler and no file manager, and starts nothing.
        ui::ShareActions::setEnvironment({[] { return false; },
                                          [](const QString&) { return false; },
                                          [](const QString&, const QStringList&) { return false; }});
        QQuickStyle::setStyle("Basic");
        ui::UiBridge::setUpIconTheme();
        foundation::loadLocalizedStrings("en");
        const QString root = dir_.path();
        foundation::UserDefaults::setStandardFilePath(root + "/defaults.ini");
        foundation::UserDefaults::standard().registerDefaults({{"targetTypeIndexKey", 6}});
        foundation::setTemporaryDirectory(root + "/tmp");
        probe_.library = root + "/library";
        photos::PhotoLibrary::shared().setFolderPath(probe_.library);
        ui::StoreReview::setStoreFilePath(root + "/review.ini");
        // No interstitial: what a save presents is then only the review prompt, at once, so tests
        // can close it before going on.
        ads::setConfiguration({/*loadDelayMs=*/5, /*failLoads=*/true});
        qv::EditScreen::setViewModelFactoryForTesting([] {
            return qv::EditViewModel::make(std::make_shared<qv::ImageProcessor>(std::make_unique<qvtest::OneFaceDetection>()));
        });
        clip_ = root + "/clip.mp4";
        qvtest::runProgram("ffmpeg", {"-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                     "testsrc2=s=320x240:r=30:d=1", "-f", "lavfi", "-i",
                                     "sine=f=440:d=1", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                                     "-c:a", "aac", "-shortest", clip_});
        // Long enough that a second Save lands while the first export runs.
        longClip_ = root + "/long.mp4";
        qvtest::runProgram("ffmpeg", {"-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                     "testsrc2=s=640x360:r=30:d=8", "-c:v", "libx264", "-pix_fmt",
                                     "yuv420p", longClip_});
    }
    void qmlEngineAvailable(QQmlEngine* engine) {
        engine->addImportPath("qrc:/");
        engine->rootContext()->setContextProperty("probe", &probe_);
        engine->rootContext()->setContextProperty("testClipUrl", QUrl::fromLocalFile(clip_).toString());
        engine->rootContext()->setContextProperty("testLongClipUrl", QUrl::fromLocalFile(longClip_).toString());
        engine->rootContext()->setContextProperty("testClipExists", QFile::exists(clip_) && QFile::exists(longClip_));
    }

private:
    QTemporaryDir dir_;
    QString clip_;
    QString longClip_;
    Probe probe_;
};

QUICK_TEST_MAIN_WITH_SETUP(views, Setup)

#include "ViewsTestMain.moc"
