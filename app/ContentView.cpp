/*
 * Runs the root view's advertising start-up through a table of replaceable services: a consent
 * information update, an optional consent form, then a single start of the mobile ads SDK. Every
 * path that may start ads goes through startMobileAdsOnMainQueue, which posts to the main queue.
 * The early consent check, the update error, the missing view controller and the form result can
 * all lead there, but startMobileAds is latched by isMobileAdsStartCalled_, so the SDK starts at
 * most once. Asynchronous completions hold a QPointer and do nothing once the view has been
 * destroyed.
 */
#include "ContentView.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>

#include "AppConfiguration.h"
#include "AppOpenAdManager.h"
#include "ads/Ads.h"
#include "foundation/Console.h"
#include "foundation/MainQueue.h"

namespace qv {

namespace {

void assertMainThread() {
    Q_ASSERT_X(!QCoreApplication::instance() ||
                   QThread::currentThread() == QCoreApplication::instance()->thread(),
               "ContentView", "used off the main thread");
}

}  // namespace

ContentView::Services ContentView::Services::live() {
    Services s;
    s.requestConsentInfoUpdate = [](const consent::RequestParameters& parameters,
                                    consent::Completion completion) {
        consent::ConsentInformation::shared().requestConsentInfoUpdate(parameters,
                                                                       std::move(completion));
    };
    s.canRequestAds = [] { return consent::ConsentInformation::shared().canRequestAds(); };
    s.topViewController = [] { return ui::Application::topViewController(); };
    s.loadAndPresentConsentForm = [](const std::shared_ptr<ui::ViewController>& from,
                                     consent::Completion completion) {
        consent::ConsentForm::loadAndPresentIfRequired(from, std::move(completion));
    };
    s.setTestDeviceIdentifiers = [](const QStringList& identifiers) {
        // The SDK's test-device list is replaced wholesale, so identifiers from an earlier call do
        // not remain.
        auto& list = ads::MobileAds::shared().requestConfiguration().testDeviceIdentifiers;
        list.clear();
        for (const QString& identifier : identifiers) list.push_back(identifier.toStdString());
    };
    s.startMobileAds = [](std::function<void()> completion) {
        ads::MobileAds::shared().start(
            [completion = std::move(completion)](const ads::InitializationStatus&) {
                // The initialization status is ignored, and an empty completion is allowed.
                if (completion) completion();
            });
    };
    s.mobileAdsDidStart = [] {
        auto& manager = AppOpenAdManager::shared();
        // The start must be marked before loading, or loadAppOpenAd returns at its first guard.
        manager.setHasStartCompleted(true);
        manager.loadAppOpenAd();
    };
    s.mainQueue = foundation::mainQueueExecutor();
    return s;
}

ContentView::ContentView(QObject* parent)
    : ContentView(Services::live(), configurationList("testDeviceIdentifiers"), parent) {}

ContentView::ContentView(Services services, QStringList testDeviceIdentifiers, QObject* parent)
    : QObject(parent),
      services_(std::move(services)),
      testDeviceIdentifiers_(std::move(testDeviceIdentifiers)) {}

void ContentView::handleAppear() {
    assertMainThread();
    // hasSetup_ latches, so later appear events do not run the consent flow again.
    if (hasSetup_) return;
    hasSetup_ = true;
    emit flagsChanged();
    requestConsent();
}

void ContentView::requestConsent() {
    assertMainThread();
    consent::RequestParameters parameters;
    parameters.tagForUnderAgeOfConsent = false;
    // QPointer becomes null when this QObject is deleted, so a late SDK callback is dropped.
    QPointer<ContentView> self(this);
    services_.requestConsentInfoUpdate(parameters, [self](std::optional<consent::Error> error) {
        if (self) self->consentInfoUpdated(error);
    });
    // Not waiting for the update: consent given in an earlier run allows ads at once.
    if (services_.canRequestAds()) startMobileAdsOnMainQueue();
}

void ContentView::consentInfoUpdated(const std::optional<consent::Error>& error) {
    if (error) {
        // A failed update still leads to the advertising start; the error is only printed.
        startMobileAdsOnMainQueue();
        foundation::print("Error: " + error->localizedDescription);
        return;
    }
    const auto top = services_.topViewController();
    // With no view controller to present the form from, the form is skipped and ads start
    // regardless.
    if (!top) {
        startMobileAdsOnMainQueue();
        return;
    }
    QPointer<ContentView> self(this);
    services_.loadAndPresentConsentForm(top, [self](std::optional<consent::Error> formError) {
        if (self) self->consentFormFinished(formError);
    });
}

void ContentView::consentFormFinished(const std::optional<consent::Error>& error) {
    if (error) {
        startMobileAdsOnMainQueue();
        foundation::print("Error: " + error->localizedDescription);
        return;
    }
    // After the form, ads start only if consent now allows them; otherwise the SDK stays
    // unstarted.
    if (services_.canRequestAds()) startMobileAdsOnMainQueue();
}

void ContentView::startMobileAdsOnMainQueue() {
    QPointer<ContentView> self(this);
    // The start is always deferred, even from the main thread, so a call from inside a consent
    // callback returns before the start runs.
    services_.mainQueue([self] {
        if (self) self->startMobileAds();
    });
}

void ContentView::startMobileAds() {
    assertMainThread();
    if (isMobileAdsStartCalled_) return;
    // Latched before the SDK is called, so any queued second request returns at the guard above.
    isMobileAdsStartCalled_ = true;
    emit flagsChanged();
    services_.setTestDeviceIdentifiers(testDeviceIdentifiers_);
    // mobileAdsDidStart is passed by value, so the start holds its own copy of the completion.
    services_.startMobileAds(services_.mobileAdsDidStart);
}

}  // namespace qv
