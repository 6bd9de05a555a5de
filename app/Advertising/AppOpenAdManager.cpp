/*
 * Drives one app-open advertisement through loading, a freshness check and presentation, with all
 * state held in the manager's fields. loadAppOpenAd asks the injected loader for an ad once the
 * advertising start has completed. The loader's completion feeds handleAppOpenAdLoad, which stores
 * the ad and its load time and registers the manager as the ad's full-screen delegate.
 * presentAppOpenAdIfReady shows a fresh ad from the key window's root view controller, or else
 * starts a load. The delegate callbacks route dismissal and failure to handlers that drop the ad,
 * clear the showing flag and load the next one.
 */
#include "AppOpenAdManager.h"

#include <QCoreApplication>
#include <QThread>

#include "AppConfiguration.h"
#include "foundation/Console.h"
#include "foundation/UserDefaults.h"
#include "ui/Application.h"

namespace qv {

namespace {

// The integer stored under this key in the standard user defaults must be at least 2 before
// presentAppOpenAdIfReady shows anything.
constexpr const char* kReviewCountKey = "reviewCountKey";

void assertMainThread() {
    // Passes while no application object exists. Like any Q_ASSERT_X, it checks nothing in release
    // builds.
    Q_ASSERT_X(!QCoreApplication::instance() ||
                   QThread::currentThread() == QCoreApplication::instance()->thread(),
               "AppOpenAdManager", "used off the main thread");
}

}  // namespace

AppOpenAdManager& AppOpenAdManager::shared() {
    // Magic statics make this once even under concurrent first use; the holder is never freed.
    static const auto* const instance = new std::shared_ptr<AppOpenAdManager>(make());
    return **instance;
}

std::shared_ptr<AppOpenAdManager> AppOpenAdManager::make(Clock now, Loader load) {
    // Empty functions are replaced by the real UTC clock and the SDK's static loader, so shared()
    // gets the live behaviour.
    if (!now) now = [] { return QDateTime::currentDateTimeUtc(); };
    if (!load) load = &ads::AppOpenAd::load;
    return std::make_shared<AppOpenAdManager>(std::move(now), std::move(load));
}

AppOpenAdManager::AppOpenAdManager(Clock now, Loader load)
    : now_(std::move(now)), load_(std::move(load)) {}

void AppOpenAdManager::setHasStartCompleted(bool value) {
    assertMainThread();
    hasStartCompleted_ = value;
}

bool AppOpenAdManager::isAdFresh() const {
    if (!appOpenAd_ || !loadTime_) return false;
    // msecsTo gives milliseconds from the load to now. Loaded 14 399 000 ms ago gives 14399.0,
    // which is fresh; 14 400 000 ms gives 14400.0, and the strict < makes it stale.
    const double age = double(loadTime_->msecsTo(now_())) / 1000.0;
    return age < timeoutInterval;
}

void AppOpenAdManager::loadAppOpenAd() {
    assertMainThread();
    // No load happens before the start completes, while another load is in flight, or while the
    // held ad is still fresh; a stale ad is replaced by the new load.
    if (!hasStartCompleted_ || isLoadingAd_ || isAdFresh()) return;
    isLoadingAd_ = true;
    foundation::print("Start loading app open ad.");
    // The completion holds a shared_ptr to the manager until the loader calls back.
    // shared_from_this needs the manager to be owned by a shared_ptr, which shared() and make()
    // provide.
    load_(configurationValue("appOpenAdUnitId"), ads::Request(),
          [self = shared_from_this()](std::shared_ptr<ads::AppOpenAd> ad,
                                      std::optional<ads::AdError> error) {
              self->handleAppOpenAdLoad(std::move(ad), error);
          });
}

void AppOpenAdManager::handleAppOpenAdLoad(std::shared_ptr<ads::AppOpenAd> ad,
                                           const std::optional<ads::AdError>& error) {
    assertMainThread();
    // Cleared on both success and failure, so a later loadAppOpenAd can try again.
    isLoadingAd_ = false;
    if (error) {
        // A failed load also discards any earlier ad, so isAdFresh turns false and the next
        // presentation attempt starts a new load.
        appOpenAd_.reset();
        loadTime_.reset();
        foundation::print("App open ad failed to load with error: " + error->localizedDescription +
                          ".");
        return;
    }
    appOpenAd_ = std::move(ad);
    // The delegate is passed as a weak pointer. A null ad without an error still sets loadTime_,
    // but isAdFresh stays false because appOpenAd_ is empty.
    if (appOpenAd_) appOpenAd_->setFullScreenContentDelegate(weak_from_this());
    loadTime_ = now_();
    foundation::print("App open ad loaded successfully.");
}

void AppOpenAdManager::presentAppOpenAdIfReady() {
    assertMainThread();
    if (foundation::UserDefaults::standard().integerForKey(kReviewCountKey) < 2) return;
    if (isShowingAd_) {
        foundation::print("App open ad is already showing.");
        return;
    }
    if (isAdFresh()) {
        foundation::print("App open ad will be displayed.");
        const auto window = ui::Application::currentKeyWindow();
        // Without a window or root controller nothing is shown and isShowingAd_ stays false, so
        // the next activation tries again with the same ad.
        if (!window || !window->rootViewController) return;
        // Set before presenting, so a failure callback that arrives during the call and clears the
        // flag leaves the final state correct.
        isShowingAd_ = true;
        // Held here: a failure to present drops the manager's hold from inside this call.
        const auto ad = appOpenAd_;
        const auto root = window->rootViewController;
        ad->presentFromRootViewController(*root);
        return;
    }
    foundation::print("App open ad is not ready yet.");
    // A stale or missing ad starts a load, still subject to loadAppOpenAd's own guards.
    loadAppOpenAd();
}

void AppOpenAdManager::handleAdDismissed() {
    assertMainThread();
    // Each dismissal discards the shown ad and loads a replacement at once.
    appOpenAd_.reset();
    isShowingAd_ = false;
    foundation::print("App open ad was dismissed.");
    loadAppOpenAd();
}

void AppOpenAdManager::handleAdPresentFailure(const ads::AdError& error) {
    assertMainThread();
    appOpenAd_.reset();
    isShowingAd_ = false;
    foundation::print("App open ad failed to present with error: " + error.localizedDescription +
                      ".");
    loadAppOpenAd();
}

void AppOpenAdManager::adWillPresentFullScreenContent(ads::FullScreenAd&) {
    foundation::print("App open ad is will be presented.");
}

void AppOpenAdManager::adDidDismissFullScreenContent(ads::FullScreenAd&) {
    handleAdDismissed();
}

void AppOpenAdManager::adDidFailToPresentFullScreenContent(ads::FullScreenAd&,
                                                           const ads::AdError& error) {
    handleAdPresentFailure(error);
}

}  // namespace qv
