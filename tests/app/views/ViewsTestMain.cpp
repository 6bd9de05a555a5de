// Qt Quick Tests of the screens, offscreen: each test folder's settings, work folder and library
// live in a temporary folder, the view models see a fixed face instead of running the detectors,
// and a short clip made here stands for the user's video.
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QQuickStyle>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

#include "EditScreen.h"
#include "HomeScreen.h"
#include "MailComposer.h"
#include "SettingsScreen.h"
#include "foundation/Console.h"
#include "ui/Device.h"
#include "EventLog.h"
#include "VideoFileManager.h"
#include "ShareActions.h"
#include "UiBridge.h"
#include "ads/Ads.h"
#include "ui/StoreReview.h"
#include "EditViewModel.h"
#include "FixedDetection.h"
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
Q_IMPORT_QML_PLUGIN(Quorvelstrand_PhotosPlugin)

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
    // What a picker writes through its binding.
    Q_INVOKABLE void pick(QObject* home, const QString& url) {
        qobject_cast<qv::HomeScreen*>(home)->setInputVideoUrl(url);
    }
    Q_INVOKABLE QString workFolder() const { return qv::VideoFileManager::videosDirectoryUrl(); }
    Q_INVOKABLE bool putInWorkFolder(const QString& name) {
        QFile file(workFolder() + "/" + name);
        return file.open(QIODevice::WriteOnly) && file.write("left over") == 9;
    }
    Q_INVOKABLE int workFolderCount() const {
        return QDir(workFolder()).entryList(QDir::Files | QDir::NoDotAndDotDot).size();
    }
    // A folder holding one video, for the photo picker.
    Q_INVOKABLE QString pickableFolder() const { return pickable; }
    // The work folder's path taken by a plain file, so that copies into it fail; and mended.
    Q_INVOKABLE bool breakWorkFolder() {
        const QString path = workFolder();
        return QDir(path).removeRecursively() && QFile(path).open(QIODevice::WriteOnly);
    }
    Q_INVOKABLE bool mendWorkFolder() {
        const QString path = workFolder();
        return QFile::remove(path) && QDir().mkpath(path);
    }
    // The settings screen's desktop: whether a mail application exists, the links its rows open,
    // the links handed over, the console, the device and the language.
    Q_INVOKABLE void setCanSendMail(bool canSend) {
        ui::MailComposer::setCanSendMailForTesting([canSend] { return canSend; });
    }
    Q_INVOKABLE void setSettingsLinks(const QString& storePage, const QString& developerPage,
                                      const QString& writeReview, const QString& storeLinkPrefix) {
        qv::SettingsScreen::setLinksForTesting(
            qv::SettingsScreen::Links{storePage, developerPage, writeReview, storeLinkPrefix});
    }
    Q_INVOKABLE void captureLinks() {
        if (capturing_) return;
        capturing_ = true;
        for (const char* scheme : {"https", "http", "mailto"})
            QDesktopServices::setUrlHandler(scheme, this, "openLink");
        foundation::setConsoleSink([this](const QString& line) { console_ << line; });
        ui::Device::setCurrentForTesting(ui::DeviceInfo{"atelier-7", "12.4"});
    }
    Q_INVOKABLE QStringList openedLinks() const { return openedLinks_; }
    Q_INVOKABLE QStringList consoleLines() const { return console_; }
    Q_INVOKABLE void clearLinks() { openedLinks_.clear(); console_.clear(); }
    Q_INVOKABLE bool loadLanguage(const QString& language) {
        return foundation::loadLocalizedStrings(language);
    }
    // Saves the item's window to $QV_SCREENSHOT_DIR/<name>.png when that is set.
    Q_INVOKABLE bool screenshot(QQuickItem* item, const QString& name) const {
        const QString dir = qEnvironmentVariable("QV_SCREENSHOT_DIR");
        if (dir.isEmpty() || !item || !item->window()) return false;
        QDir().mkpath(dir);
        return item->window()->grabWindow().save(dir + "/" + name + ".png");
    }
    ~Probe() override {
        if (!capturing_) return;
        for (const char* scheme : {"https", "http", "mailto"}) QDesktopServices::unsetUrlHandler(scheme);
        foundation::setConsoleSink(nullptr);
    }
    Q_INVOKABLE QStringList events() const { return events_; }
    Q_INVOKABLE void clearEvents() { events_.clear(); }
    void logEvent(const QString& name) { events_ << name; }
    QString library;
    QString pickable;

public slots:
    void openLink(const QUrl& url) { openedLinks_ << url.toString(QUrl::FullyEncoded); }

private:
    QStringList events_;
    bool capturing_ = false;
    QStringList openedLinks_;
    QStringList console_;
};

class Setup : public QObject {
    Q_OBJECT
public slots:
    void applicationAvailable() {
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
        qv::setAnalyticsSinkForTesting([this](const QString& name, const QVariantMap&) { probe_.logEvent(name); });
        clip_ = root + "/clip.mp4";
        qvtest::runProgram("ffmpeg", {"-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                     "testsrc2=s=320x240:r=30:d=1", "-f", "lavfi", "-i",
                                     "sine=f=440:d=1", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                                     "-c:a", "aac", "-shortest", clip_});
        probe_.pickable = root + "/pickable";
        QDir().mkpath(probe_.pickable);
        QFile::copy(clip_, probe_.pickable + "/clip.mp4");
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
