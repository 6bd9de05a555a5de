// Keeps at most one app-open advertisement loaded and shows it when the application becomes
// active, once the user has saved at least two videos. Every step writes a fixed console line.
//
// Main thread only: the local advertising SDK delivers its load completions and full-screen
// callbacks on the main thread, and the scene phase and the start completion arrive there too, so
// the fields need no lock. Each entry point asserts it.
#pragma once

#include <QDateTime>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "ads/Ads.h"

namespace qv {

class AppOpenAdManager : public ads::FullScreenContentDelegate,
                         public std::enable_shared_from_this<AppOpenAdManager> {
  public:
    using Clock = std::function<QDateTime()>;
    using Loader = std::function<void(const QString& adUnitId, const ads::Request& request,
                                      ads::AppOpenAd::LoadCompletion completion)>;

    // The one instance, made on first use and never released.
    static AppOpenAdManager& shared();
    // A separate instance for tests: its own clock and loader (defaults: the real ones).
    static std::shared_ptr<AppOpenAdManager> make(Clock now = {}, Loader load = {});

    const double timeoutInterval = 14400.0;  // seconds a loaded advertisement stays fresh

    bool hasStartCompleted() const { return hasStartCompleted_; }
    // Set by the advertising start's completion; never cleared.
    void setHasStartCompleted(bool value);

    void loadAppOpenAd();
    void presentAppOpenAdIfReady();

    void handleAppOpenAdLoad(std::shared_ptr<ads::AppOpenAd> ad,
                             const std::optional<ads::AdError>& error);
    void handleAdDismissed();
    void handleAdPresentFailure(const ads::AdError& error);

    // Full-screen-content callbacks of the advertisement this manager presented.
    void adWillPresentFullScreenContent(ads::FullScreenAd& ad) override;
    void adDidDismissFullScreenContent(ads::FullScreenAd& ad) override;
    void adDidFailToPresentFullScreenContent(ads::FullScreenAd& ad,
                                             const ads::AdError& error) override;

    // For tests and logs.
    const std::shared_ptr<ads::AppOpenAd>& appOpenAd() const { return appOpenAd_; }
    bool isLoadingAd() const { return isLoadingAd_; }
    bool isShowingAd() const { return isShowingAd_; }
    const std::optional<QDateTime>& loadTime() const { return loadTime_; }
    bool isAdFresh() const;

    AppOpenAdManager(Clock now, Loader load);

  private:
    Clock now_;
    Loader load_;
    std::shared_ptr<ads::AppOpenAd> appOpenAd_;
    bool isLoadingAd_ = false;
    bool isShowingAd_ = false;
    std::optional<QDateTime> loadTime_;
    bool hasStartCompleted_ = false;
};

}  // namespace qv
