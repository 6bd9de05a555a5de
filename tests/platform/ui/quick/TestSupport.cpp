/*
 * Implements the C++ helpers that the platform's Quick Tests call: an alert holder, and a
 * TestSupport object that captures the side effects of screen-side components rather than letting
 * them reach the desktop. The constructor routes file, mailto, https and http URL opens to
 * openUrl, points the review store at a per-process file and stubs the share sheet's environment
 * through setDesktop; the destructor removes the handlers, resets the share environment and
 * deletes both store files. Captures gather in lists and counters, each change announced through
 * capturesChanged, until resetCaptures or resetConsent clears them. The other methods drive the
 * ads, mail, consent, review and overlay code the way the app would and report the results to QML.
 */
#include "TestSupport.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QGuiApplication>
#include <QMimeData>
#include <QQuickWindow>
#include <QStandardPaths>

#include "MailComposer.h"
#include "ShareActions.h"
#include "UiBridge.h"
#include "ads/Ads.h"
#include "consent/Consent.h"
#include "hud/HudCoordinator.h"
#include "ui/StoreReview.h"

void AlertHolder::raise(const QString& title, const QVariant& message) {
    std::optional<QString> text;
    // An undefined or null value from QML means no message; anything else is converted to text, so
    // a number becomes its string.
    if (message.isValid() && !message.isNull()) text = message.toString();
    // Replaces any current alert; alertChanged covers both the alert and hasAlert properties.
    alert_ = qv::AlertTypes::defaultButton(title, text);
    emit alertChanged();
}

void AlertHolder::raiseTwoButton(const QString& title, const QString& first,
                                 const QString& second) {
    // Each button gets only its title; the other two fields keep their defaults.
    alert_ = qv::AlertTypes::twoButton(title, std::nullopt, {first, {}, {}}, {second, {}, {}});
    emit alertChanged();
}

void AlertHolder::clearAlert() {
    // Sends no signal when there was no alert to clear.
    if (!alert_) return;
    alert_.reset();
    emit alertChanged();
}

void AlertHolder::tapButton(int index) {
    // Only records the index, and signals even when it is unchanged.
    tappedButton_ = index;
    emit tappedButtonChanged();
}

struct TestSupport::AdDelegate : ads::FullScreenContentDelegate {
    int dismissals = 0;
    // Read by adDismissals and zeroed by resetCaptures.
    void adDidDismissFullScreenContent(ads::FullScreenAd&) override { ++dismissals; }
};

struct TestSupport::MailDelegate : ui::MailComposeDelegate {
    QStringList results;
    void mailComposerDidFinish(ui::MailComposer&, ui::MailComposeResult result,
                               const std::optional<ui::MailComposeError>& error) override {
        // The name is picked by the result's integer value, 0 giving "cancelled" and 3 "failed";
        // an error's message takes precedence over the result.
        static const char* const names[] = {"cancelled", "saved", "sent", "failed"};
        results << (error ? "error: " + error->message : QString(names[int(result)]));
    }
};

TestSupport::TestSupport(QObject* parent)
    : QObject(parent),
      mailDelegate_(std::make_shared<MailDelegate>()),
      adDelegate_(std::make_shared<AdDelegate>()) {
    // QDesktopServices hands opens of these schemes to this object's openUrl slot, so they are
    // recorded instead of reaching a browser or mail client.
    for (const char* scheme : {"file", "mailto", "https", "http"})
        QDesktopServices::setUrlHandler(scheme, this, "openUrl");
    // The process id in the name keeps concurrent test processes from sharing a store file.
    reviewStorePath_ = QDir::tempPath() + "/qv-quick-review-" +
                       QString::number(QCoreApplication::applicationPid()) + ".ini";
    ui::StoreReview::setStoreFilePath(reviewStorePath_);
    // Only remembered here; resetConsent gives this path to the consent configuration.
    consentStorePath_ = QDir::tempPath() + "/qv-quick-consent-" +
                        QString::number(QCoreApplication::applicationPid()) + ".ini";
    // Starts with a desktop that has both a mail handler and a file manager.
    setDesktop(true, true);
}

TestSupport::~TestSupport() {
    for (const char* scheme : {"file", "mailto", "https", "http"})
        QDesktopServices::unsetUrlHandler(scheme);
    ui::ShareActions::resetEnvironment();
    QFile::remove(reviewStorePath_);
    QFile::remove(consentStorePath_);
}

int TestSupport::adDismissals() const {
    return adDelegate_->dismissals;
}

QString TestSupport::language() const {
    const QString language = qEnvironmentVariable("QV_TEST_LANGUAGE");
    return language.isEmpty() ? QStringLiteral("en") : language;
}

void TestSupport::openUrl(const QUrl& url) {
    // Recorded fully encoded, the form the tests compare against.
    openedUrls_ << url.toString(QUrl::FullyEncoded);
    emit capturesChanged();
}

void TestSupport::resetCaptures() {
    openedUrls_.clear();
    startedProcesses_.clear();
    shownInFileManager_.clear();
    adDelegate_->dismissals = 0;
    mailDelegate_->results.clear();
    QGuiApplication::clipboard()->clear();
    // Deleting the review store file lets prompts count from an empty store again.
    QFile::remove(reviewStorePath_);
    emit capturesChanged();
}

void TestSupport::setDesktop(bool mailHandler, bool fileManager) {
    // Three callbacks: whether a mail handler exists; showing a path in the file manager, which
    // records the path and succeeds only when fileManager is true; and starting a program, which
    // is always recorded and always reports success, so program p with arguments {"-x", "f"}
    // becomes "p -x f".
    ui::ShareActions::setEnvironment({[mailHandler] { return mailHandler; },
                                      [this, fileManager](const QString& path) {
                                          if (!fileManager) return false;
                                          shownInFileManager_ << path;
                                          emit capturesChanged();
                                          return true;
                                      },
                                      [this](const QString& program, const QStringList& arguments) {
                                          startedProcesses_
                                              << (QStringList{program} + arguments).join(' ');
                                          emit capturesChanged();
                                          return true;
                                      }});
}

QString TestSupport::clipboardText() const {
    return QGuiApplication::clipboard()->text();
}

QStringList TestSupport::clipboardUrls() const {
    QStringList urls;
    if (const QMimeData* data = QGuiApplication::clipboard()->mimeData()) {
        // The clipboard's URLs in order, or an empty list when it holds no MIME data.
        for (const QUrl& url : data->urls()) urls << url.toString();
    }
    return urls;
}

QString TestSupport::clipboardData(const QString& mimeType) const {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    // Read as UTF-8; gives an empty string when there is no MIME data or the type is absent.
    return data ? QString::fromUtf8(data->data(mimeType)) : QString();
}

QObject* TestSupport::newAlertHolder() {
    // Parented to this object, so it is deleted with TestSupport.
    return new AlertHolder(this);
}

QObject* TestSupport::newMailComposer(const QString& to, const QString& subject,
                                      const QString& body) {
    auto* composer = new ui::MailComposer(this);
    composer->setToRecipients({to});
    composer->setSubject(subject);
    composer->setMessageBody(body);
    // All composers share one delegate, so the outcomes of every composer collect in one
    // mailResults list.
    composer->setMailComposeDelegate(mailDelegate_);
    return composer;
}

QStringList TestSupport::mailResults() const {
    return mailDelegate_->results;
}

void TestSupport::followProgress(hud::HudCoordinator* coordinator, bool processing, float progress,
                                 const QString& text) {
    // A null coordinator from QML is ignored.
    if (!coordinator) return;
    hud::followProgress(*coordinator, processing, progress, [&] {
        // Builds a pie overlay carrying the given text and progress whenever followProgress asks
        // for one.
        auto overlay = std::make_unique<hud::HudOverlay>();
        overlay->setText(text);
        overlay->setIndicator(hud::HudOverlay::Indicator::Pie);
        overlay->setProgress(progress);
        return overlay;
    });
}

bool TestSupport::presentInterstitial() {
    const auto window = ui::Application::currentKeyWindow();
    // Needs a key window with a root in the shared application.
    if (!window || !window->rootViewController) return false;
    // Each call replaces the interstitial held from the previous one.
    interstitial_ = std::make_shared<ads::InterstitialAd>("test/interstitial");
    interstitial_->setFullScreenContentDelegate(adDelegate_);
    interstitial_->presentFromRootViewController(*window->rootViewController);
    // Reports whether the ad considers itself presented, not just that the call was made.
    return interstitial_->isPresented();
}

void TestSupport::dismissInterstitial() {
    if (interstitial_) interstitial_->dismiss();
}

void TestSupport::requestReview() {
    const auto& scenes = ui::Application::shared().connectedScenes;
    // Asks with the first connected scene, or with null when there is none; StoreReview decides
    // from that scene whether to prompt.
    ui::StoreReview::requestReview(scenes.empty() ? nullptr : scenes.front());
}

bool TestSupport::screenshot(QQuickItem* item, const QString& name) const {
    const QString dir = qEnvironmentVariable("QV_SCREENSHOT_DIR");
    // Does nothing unless QV_SCREENSHOT_DIR is set and the item sits in a window.
    if (dir.isEmpty() || !item || !item->window()) return false;
    QDir().mkpath(dir);
    // For name "alert" in language "de", the file is <dir>/alert-de.png.
    return item->window()->grabWindow().save(dir + "/" + name + "-" + language() + ".png");
}

QColor TestSupport::windowPixel(QQuickItem* item, qreal x, qreal y) const {
    // Gives an invalid colour when there is no item or window.
    if (!item || !item->window()) return {};
    const QImage image = item->window()->grabWindow();
    // The grabbed image is in device pixels, so the item's point is mapped to the scene and
    // scaled: (10, 5) at a ratio of 2 reads pixel (20, 10).
    const QPointF point = item->mapToScene({x, y}) * item->window()->devicePixelRatio();
    return image.pixelColor(point.toPoint());
}

void TestSupport::resetConsent() {
    consent::Configuration c;
    // A delay of 0 makes the SDK answer at once, and the store file is this process's own.
    c.delayMs = 0;
    c.storeFilePath = consentStorePath_;
    consent::setConfiguration(c);
    consent::ConsentInformation::shared().reset();
    consentUpdates_ = 0;
    consentFormCompletions_ = 0;
    consentFormError_.clear();
    emit capturesChanged();
}

void TestSupport::updateConsent() {
    consent::ConsentInformation::shared().requestConsentInfoUpdate(
        {}, [this](std::optional<consent::Error>) {
            ++consentUpdates_;
            emit capturesChanged();
        });
}

void TestSupport::presentConsentFormIfRequired() {
    consent::ConsentForm::loadAndPresentIfRequired(
        ui::Application::topViewController(), [this](std::optional<consent::Error> error) {
            ++consentFormCompletions_;
            // Holds the error's text, or an empty string on success.
            consentFormError_ = error ? error->localizedDescription : QString();
            emit capturesChanged();
        });
}

QString TestSupport::storedConsentAnswer() const {
    const auto answer = consent::ConsentInformation::shared().storedAnswer();
    if (!answer) return {};
    // Any answer other than personalizedAds is reported as "nonPersonalized".
    return *answer == consent::Answer::personalizedAds ? "personalized" : "nonPersonalized";
}

bool TestSupport::canRequestAds() const {
    return consent::ConsentInformation::shared().canRequestAds();
}
