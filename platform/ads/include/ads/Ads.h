// Full-screen advertisements, implemented locally: loads answer after a configured delay with a
// test advertisement (or an error), which is shown as a presented controller with a close button.
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/Application.h"

namespace ads {

struct AdError {
    int code = 0;
    QString localizedDescription;
};

// Error codes of loads and presentations.
inline constexpr int kErrorNoFill = 1;
inline constexpr int kErrorInvalidAdUnit = 2;
inline constexpr int kErrorCannotPresent = 3;

class Request {
  public:
    Request();  // a new default request
};

class FullScreenAd;

class FullScreenContentDelegate {
  public:
    virtual ~FullScreenContentDelegate() = default;
    virtual void adWillPresentFullScreenContent(FullScreenAd&) {}
    virtual void adDidFailToPresentFullScreenContent(FullScreenAd&, const AdError&) {}
    virtual void adDidDismissFullScreenContent(FullScreenAd&) {}
};

class FullScreenAd : public std::enable_shared_from_this<FullScreenAd> {
  public:
    virtual ~FullScreenAd();
    FullScreenAd(const FullScreenAd&) = delete;
    FullScreenAd& operator=(const FullScreenAd&) = delete;

    const QString& adUnitId() const;
    // Held weakly, as the platform's delegate properties are.
    void setFullScreenContentDelegate(std::weak_ptr<FullScreenContentDelegate> delegate);
    std::shared_ptr<FullScreenContentDelegate> fullScreenContentDelegate() const;
    // Presents a full-screen test advertisement from `root` through ui::present (a controller named
    // "InterstitialAd" or "AppOpenAd"); when `root` already presents, nothing is shown and the
    // delegate's failure callback runs. While shown, the advertisement keeps itself alive. Main
    // thread.
    void presentFromRootViewController(ui::ViewController& root);
    bool isPresented() const;
    // The close button: dismisses the controller, then tells the delegate (dismissal callback). A
    // dismissal through ui::dismiss (its presenter going away) tells the delegate the same way.
    void dismiss();
    // The controller shown while presented, for the screens; nothing otherwise.
    std::shared_ptr<ui::ViewController> presentedController() const;

  protected:
    explicit FullScreenAd(QString adUnitId);
    // The name of the controller that shows this kind of advertisement.
    virtual std::string controllerName() const = 0;

  private:
    void didDismiss();

    QString adUnitId_;
    std::weak_ptr<FullScreenContentDelegate> delegate_;
    std::shared_ptr<ui::ViewController> controller_;
    int observerToken_ = 0;
};

class InterstitialAd : public FullScreenAd {
  public:
    using LoadCompletion =
        std::function<void(std::shared_ptr<InterstitialAd> ad, std::optional<AdError> error)>;
    // The completion runs once on the main thread after the configured delay: an ad, or an error.
    static void load(const QString& adUnitId, const Request& request, LoadCompletion completion);

    explicit InterstitialAd(QString adUnitId);

  protected:
    std::string controllerName() const override;
};

// The advertisement shown when the application comes to the front. Loads do not wait for
// MobileAds::start(): the local SDK has nothing to set up first, as the hosted one starts itself at
// the first request.
class AppOpenAd : public FullScreenAd {
  public:
    using LoadCompletion =
        std::function<void(std::shared_ptr<AppOpenAd> ad, std::optional<AdError> error)>;
    // The completion runs once on the main thread after the configured delay: an ad, or an error.
    static void load(const QString& adUnitId, const Request& request, LoadCompletion completion);

    explicit AppOpenAd(QString adUnitId);

  protected:
    std::string controllerName() const override;
};

struct RequestConfiguration {
    // Devices that get test advertisements (32 hexadecimal characters each). The local SDK only
    // shows test advertisements, so it keeps the list and nothing else reads it.
    std::vector<std::string> testDeviceIdentifiers;
};

// What a start found; nothing in the application looks at it.
struct InitializationStatus {
    bool ready = true;
};

// The SDK's shared instance. Main thread.
class MobileAds {
  public:
    using StartCompletion = std::function<void(const InitializationStatus& status)>;

    static MobileAds& shared();
    RequestConfiguration& requestConfiguration() { return requestConfiguration_; }
    // The completion runs on the main thread after the configured start delay, at every call.
    void start(StartCompletion completion);
    // How many times start() was called, and whether one has completed (tests, logs).
    int startCount() const { return startCount_; }
    bool isStarted() const { return started_; }

  private:
    MobileAds() = default;
    RequestConfiguration requestConfiguration_;
    int startCount_ = 0;
    bool started_ = false;
};

// Chosen by tests (and read once from the environment: QV_ADS_FAIL=1, QV_ADS_LOAD_DELAY_MS,
// QV_ADS_START_DELAY_MS).
struct Configuration {
    int loadDelayMs = 300;
    bool failLoads = false;
    int startDelayMs = 200;
};
void setConfiguration(const Configuration& configuration);
Configuration configuration();

}  // namespace ads
