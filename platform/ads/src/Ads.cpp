/*
 * Implements the ads SDK declared in Ads.h. Both kinds of advertisement load through one template:
 * it reads the configuration when load is called and, after the load delay, completes on the main
 * queue with either an ad or an error. Presenting shows a controller named by the subclass. It
 * then registers a presentation observer that holds a strong reference to the ad and calls
 * didDismiss when that controller goes away. didDismiss clears the controller, removes the
 * observer and tells the delegate. MobileAds::start only counts calls and marks the instance
 * started once a delayed completion runs.
 */
#include "ads/Ads.h"

#include <QByteArray>

#include "foundation/Configured.h"
#include "foundation/MainQueue.h"

namespace ads {

namespace {

// Only the exact string "1" turns failures on. A delay that does not parse, or is negative, keeps
// the default: for example, QV_ADS_LOAD_DELAY_MS=abc or -5 leaves 300 ms.
Configuration fromEnvironment() {
    Configuration c;
    c.failLoads = qEnvironmentVariable("QV_ADS_FAIL") == "1";
    bool ok = false;
    const int delayMs = qEnvironmentVariableIntValue("QV_ADS_LOAD_DELAY_MS", &ok);
    if (ok && delayMs >= 0) c.loadDelayMs = delayMs;
    const int startDelayMs = qEnvironmentVariableIntValue("QV_ADS_START_DELAY_MS", &ok);
    if (ok && startDelayMs >= 0) c.startDelayMs = startDelayMs;
    return c;
}

// The holder is built on first use; its get() reads the environment only while no test has set a
// configuration.
foundation::Configured<Configuration, fromEnvironment>& configured() {
    static foundation::Configured<Configuration, fromEnvironment> holder;
    return holder;
}

// Both kinds of full-screen advertisement load alike: after the delay, an ad or an error.
template <typename Ad>
void loadAd(const QString& adUnitId,
            std::function<void(std::shared_ptr<Ad>, std::optional<AdError>)> completion) {
    // The configuration is copied at call time, so a setConfiguration made while a load waits does
    // not change that load; 300 ms is passed on as 0.3 seconds.
    const Configuration c = configuration();
    foundation::dispatchAfterMain(c.loadDelayMs / 1000.0, [adUnitId, c,
                                                           completion = std::move(completion)] {
        // An empty completion means nobody waits for the result, so no ad is built.
        if (!completion) return;
        // The ad unit check comes before failLoads: a blank or whitespace-only ID gives
        // kErrorInvalidAdUnit even when failures are configured.
        if (adUnitId.trimmed().isEmpty()) {
            completion(nullptr,
                       AdError{kErrorInvalidAdUnit, "Invalid request: the ad unit ID is empty."});
        } else if (c.failLoads) {
            completion(nullptr, AdError{kErrorNoFill, "Request error: no advertisement to show."});
        } else {
            completion(std::make_shared<Ad>(adUnitId), std::nullopt);
        }
    });
}

}  // namespace

void setConfiguration(const Configuration& configuration) { configured().set(configuration); }

Configuration configuration() { return configured().get(); }

Request::Request() = default;

FullScreenAd::FullScreenAd(QString adUnitId) : adUnitId_(std::move(adUnitId)) {}

FullScreenAd::~FullScreenAd() = default;

const QString& FullScreenAd::adUnitId() const {
    return adUnitId_;
}

void FullScreenAd::setFullScreenContentDelegate(std::weak_ptr<FullScreenContentDelegate> delegate) {
    delegate_ = std::move(delegate);
}

std::shared_ptr<FullScreenContentDelegate> FullScreenAd::fullScreenContentDelegate() const {
    return delegate_.lock();
}

void FullScreenAd::presentFromRootViewController(ui::ViewController& root) {
    // The ad must already be owned by a shared_ptr, as loads create it; this reference is what the
    // observer captures to keep a shown ad alive.
    const auto self = shared_from_this();
    // A second present while shown reports kErrorCannotPresent to the delegate and leaves the
    // current presentation untouched.
    if (controller_) {
        if (const auto delegate = delegate_.lock()) {
            delegate->adDidFailToPresentFullScreenContent(
                *this, {kErrorCannotPresent, "The advertisement is already showing."});
        }
        return;
    }
    auto controller = std::make_shared<ui::ViewController>();
    controller->name = controllerName();
    // When ui::present refuses, no state has changed yet, so a later call can try again.
    if (!ui::present(root, controller)) {
        if (const auto delegate = delegate_.lock()) {
            delegate->adDidFailToPresentFullScreenContent(
                *this,
                {kErrorCannotPresent,
                 "The advertisement cannot be shown: the view controller is already presenting."});
        }
        return;
    }
    // controller_ is set before the delegate hears adWillPresent, so isPresented() is already true
    // inside that callback.
    controller_ = controller;
    // The observer holds the advertisement while it is shown, as the platform keeps a showing one.
    observerToken_ = ui::addPresentationObserver(
        [self, shown = std::weak_ptr(controller)](const std::shared_ptr<ui::ViewController>& vc,
                                                  bool presented) {
            // Every presentation change reaches this observer; it acts only on the dismissal of
            // this ad's own controller. The controller is held weakly so the observer does not
            // keep it alive.
            if (!presented && vc == shown.lock()) self->didDismiss();
        });
    if (const auto delegate = delegate_.lock()) delegate->adWillPresentFullScreenContent(*this);
}

bool FullScreenAd::isPresented() const {
    return controller_ != nullptr;
}

std::shared_ptr<ui::ViewController> FullScreenAd::presentedController() const {
    return controller_;
}

void FullScreenAd::dismiss() {
    // Does nothing when not shown. The state is not cleared here: it clears when ui reports the
    // dismissal to the observer, which calls didDismiss.
    if (controller_) ui::dismiss(*controller_);
}

void FullScreenAd::didDismiss() {
    // Removing the observer drops the reference it held, which may be the last one; this local
    // reference keeps the ad alive until the delegate has been told.
    const auto self = shared_from_this();
    controller_.reset();
    // The token is zeroed as it is removed, so the ad never holds a token of a removed observer.
    ui::removePresentationObserver(std::exchange(observerToken_, 0));
    if (const auto delegate = delegate_.lock()) delegate->adDidDismissFullScreenContent(*this);
}

InterstitialAd::InterstitialAd(QString adUnitId) : FullScreenAd(std::move(adUnitId)) {}

std::string InterstitialAd::controllerName() const {
    return "InterstitialAd";
}

void InterstitialAd::load(const QString& adUnitId, const Request&, LoadCompletion completion) {
    loadAd<InterstitialAd>(adUnitId, std::move(completion));
}

AppOpenAd::AppOpenAd(QString adUnitId) : FullScreenAd(std::move(adUnitId)) {}

std::string AppOpenAd::controllerName() const {
    return "AppOpenAd";
}

void AppOpenAd::load(const QString& adUnitId, const Request&, LoadCompletion completion) {
    loadAd<AppOpenAd>(adUnitId, std::move(completion));
}

MobileAds& MobileAds::shared() {
    static MobileAds instance;
    return instance;
}

// Each call is counted and schedules its own completion; started_ becomes true when the first of
// these delayed completions runs.
void MobileAds::start(StartCompletion completion) {
    ++startCount_;
    foundation::dispatchAfterMain(configuration().startDelayMs / 1000.0,
                                  [this, completion = std::move(completion)] {
                                      started_ = true;
                                      if (completion) completion(InitializationStatus{});
                                  });
}

}  // namespace ads
