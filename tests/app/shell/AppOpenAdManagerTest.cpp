/*
 * Tests for the app-open advertisement manager, driven through a fixture that owns the manager's
 * clock and holds every load completion until the test gives it an outcome. The manager's console
 * lines are the main evidence: each case reads them with `console_.take()` and compares them in
 * order. The cases cover when a load may start, the save-count gate read from the standard
 * defaults, the exact freshness boundary, presenting from the key window's root controller, how
 * dismissal and failures clear the held ad and start the next load, and a shared instance reached
 * from several threads.
 */
#include <gtest/gtest.h>

#include <QThread>
#include <atomic>
#include <thread>

#include "AppConfiguration.h"
#include "AppOpenAdManager.h"
#include "QtPrinters.h"
#include "ShellSupport.h"
#include "ui/Application.h"

using qv::AppOpenAdManager;

namespace {

// Compared word for word against the console, so any change to the manager's wording must be
// copied here exactly as it stands.
const QString kLoadRequested = "Start loading app open ad.";
const QString kLoaded = "App open ad loaded successfully.";
const QString kWillPresent = "App open ad is will be presented.";
const QString kDismissed = "App open ad was dismissed.";
const QString kAlreadyShowing = "App open ad is already showing.";
const QString kWillDisplay = "App open ad will be displayed.";
const QString kNotReady = "App open ad is not ready yet.";

// A manager with a clock the test moves and a loader whose completions the test gives; one
// foreground-active window scene with a key window and a root controller.
class AppOpenAds : public ::testing::Test {
  protected:
    void SetUp() override {
        // Cases that run SetUp again start without the loads of the manager before.
        pending_.clear();
        requestedUnits_.clear();
        // The clock returns `now_`, which the tests move forward by hand. The loader does no real
        // loading: it records the ad unit and queues the completion, so every load stays pending
        // until `finishLoad` runs it.
        manager_ = AppOpenAdManager::make([this] { return now_; },
                                          [this](const QString& adUnitId, const ads::Request&,
                                                 ads::AppOpenAd::LoadCompletion completion) {
                                              requestedUnits_ << adUnitId;
                                              pending_.push_back(std::move(completion));
                                          });
        // One foreground-active scene whose only window is key and owns `root_`; the presentation
        // cases rely on all three conditions, and the breakers case removes each one in turn.
        root_ = std::make_shared<ui::ViewController>();
        root_->name = "ContentView";
        window_ = std::make_shared<ui::Window>();
        window_->isKeyWindow = true;
        window_->rootViewController = root_;
        auto scene = std::make_shared<ui::Scene>();
        scene->activationState = ui::ActivationState::foregroundActive;
        scene->windows = {window_};
        ui::Application::shared().connectedScenes = {scene};
    }
    void TearDown() override {
        // Dismisses whatever the root still presents, so a looping case that calls SetUp again
        // starts with no presentation; clearing the scenes keeps this fixture's window out of the
        // shared application.
        if (root_->presented) ui::dismiss(*root_->presented);
        ui::Application::shared().connectedScenes.clear();
    }

    // The manager reads the save count from the standard store under this key; `defaults_` points
    // that store at a fresh file for each fixture.
    void setSaves(qint64 count) {
        foundation::UserDefaults::standard().setInteger(count, "reviewCountKey");
    }
    // Counts loader calls; it never goes down, because `finishLoad` removes only the pending
    // completion, not the recorded unit.
    int loads() const { return int(requestedUnits_.size()); }
    // Gives the oldest pending load its outcome.
    void finishLoad(std::optional<ads::AdError> error = std::nullopt) {
        // A failed ASSERT here leaves only this helper, so callers go on to their own checks.
        ASSERT_FALSE(pending_.empty());
        auto completion = std::move(pending_.front());
        pending_.erase(pending_.begin());
        // Without an error the load succeeds with a new ad; with one, the ad is null and the error
        // is passed on, which is the failure path.
        completion(error ? nullptr : std::make_shared<ads::AppOpenAd>("unit"), error);
    }
    // Started, one advertisement loaded `ageSeconds` ago; console emptied.
    void holdAdLoaded(double ageSeconds) {
        manager_->setHasStartCompleted(true);
        manager_->loadAppOpenAd();
        finishLoad();
        // Example: an age of 14399.999 moves the clock by 14399999 ms, one millisecond short of
        // the 14400-second timeout.
        now_ = now_.addMSecs(qint64(ageSeconds * 1000));
        console_.take();
    }

    // Declared first, so the standard store points at the fresh file before the manager is made,
    // and it is destroyed last.
    shelltest::FreshDefaults defaults_;
    shelltest::ConsoleCapture console_;
    // A fixed start time, so `loadTime()` can be compared exactly with `now_`.
    QDateTime now_ = QDateTime(QDate(2026, 5, 1), QTime(9, 0), Qt::UTC);
    QStringList requestedUnits_;
    // First in, first out: `finishLoad` always completes the oldest request.
    std::vector<ads::AppOpenAd::LoadCompletion> pending_;
    std::shared_ptr<AppOpenAdManager> manager_;
    std::shared_ptr<ui::ViewController> root_;
    std::shared_ptr<ui::Window> window_;
};

TEST_F(AppOpenAds, StartsEmptyAndLoadsOnlyOnceStartedAndNotBusy) {
    // 14400 seconds is four hours, the age at which a held ad stops counting as fresh.
    EXPECT_EQ(manager_->timeoutInterval, 14400.0);
    EXPECT_FALSE(manager_->appOpenAd());
    EXPECT_FALSE(manager_->isLoadingAd());
    EXPECT_FALSE(manager_->isShowingAd());
    EXPECT_FALSE(manager_->loadTime());
    EXPECT_FALSE(manager_->hasStartCompleted());

    // Before the start has completed, a load request is dropped without any console line.
    manager_->loadAppOpenAd();
    EXPECT_EQ(loads(), 0);
    EXPECT_TRUE(console_.take().isEmpty());

    manager_->setHasStartCompleted(true);
    manager_->loadAppOpenAd();
    manager_->loadAppOpenAd();  // refused while the first is in flight
    EXPECT_EQ(loads(), 1);
    EXPECT_EQ(requestedUnits_[0], qv::configurationValue("appOpenAdUnitId"));
    EXPECT_FALSE(requestedUnits_[0].isEmpty());
    EXPECT_TRUE(manager_->isLoadingAd());
    EXPECT_EQ(console_.take(), QStringList{kLoadRequested});

    finishLoad();
    EXPECT_FALSE(manager_->isLoadingAd());
    EXPECT_TRUE(manager_->appOpenAd());
    EXPECT_EQ(manager_->loadTime(), now_);
    EXPECT_EQ(console_.take(), QStringList{kLoaded});
    // The manager installs itself as the ad's delegate; this is how `dismiss()` in a later case
    // reaches it.
    EXPECT_EQ(manager_->appOpenAd()->fullScreenContentDelegate().get(), manager_.get());

    manager_->loadAppOpenAd();  // refused while a fresh one is held
    EXPECT_EQ(loads(), 1);
    EXPECT_TRUE(console_.take().isEmpty());
}

TEST_F(AppOpenAds, AFailedLoadDropsTheHeldAdvertisementAndItsTime) {
    // 20000 seconds is past the 14400-second timeout, so presenting reports not ready and asks for
    // a new load, while the stale ad is still held until that load ends.
    holdAdLoaded(20000);  // stale, still held while its successor loads
    setSaves(2);
    manager_->presentAppOpenAdIfReady();
    EXPECT_EQ(console_.take(), (QStringList{kNotReady, kLoadRequested}));
    EXPECT_TRUE(manager_->appOpenAd());

    finishLoad(ads::AdError{ads::kErrorNoFill, "No fill"});
    EXPECT_FALSE(manager_->appOpenAd());
    EXPECT_FALSE(manager_->loadTime());
    EXPECT_FALSE(manager_->isLoadingAd());
    EXPECT_EQ(console_.take(), QStringList{"App open ad failed to load with error: No fill."});
    // Two loads: the one from `holdAdLoaded` and the one from presenting; the failure adds none.
    EXPECT_EQ(loads(), 2) << "nothing retries on its own";
}

TEST_F(AppOpenAds, FewerThanTwoSavesNeverShowOrLoad) {
    // Every value below two is tried, a negative count included, each against a fresh, a medium
    // and a stale ad.
    for (qint64 saves : {-3, 0, 1}) {
        SCOPED_TRACE(saves);
        setSaves(saves);
        for (double age : {0.0, 600.0, 20000.0}) {
            // Called again by hand to get a new manager and scene for each combination, with
            // TearDown matching it at the end of the loop.
            SetUp();
            holdAdLoaded(age);
            const int loadsBefore = loads();
            manager_->presentAppOpenAdIfReady();
            EXPECT_TRUE(console_.take().isEmpty());
            EXPECT_EQ(loads(), loadsBefore);
            EXPECT_FALSE(root_->presented);
            TearDown();
        }
    }
    // Nothing held and nothing loading: still nothing below two saves.
    auto empty = AppOpenAdManager::make([this] { return now_; },
                                        [this](auto&&...) { requestedUnits_ << "unexpected"; });
    empty->setHasStartCompleted(true);
    setSaves(1);
    empty->presentAppOpenAdIfReady();
    EXPECT_FALSE(requestedUnits_.contains("unexpected"));
}

TEST_F(AppOpenAds, FreshnessEndsExactlyFourHoursAfterTheLoad) {
    struct Case {
        double ageSeconds;
        bool shown;
    };
    // The pair 14399.999 / 14400 pins the boundary: an ad is fresh only while its age is strictly
    // below `timeoutInterval`.
    const Case cases[] = {{0, true},      {600, true},        {14399.999, true},
                          {14400, false}, {14400.001, false}, {86400, false}};
    setSaves(2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ageSeconds);
        SetUp();
        holdAdLoaded(c.ageSeconds);
        const int loadsBefore = loads();
        manager_->presentAppOpenAdIfReady();
        if (c.shown) {
            // A shown ad logs two lines, is presented on the root under the name "AppOpenAd" and
            // starts no load; a stale one logs not ready, asks for a load and adds exactly one.
            EXPECT_EQ(console_.take(), (QStringList{kWillDisplay, kWillPresent}));
            ASSERT_TRUE(root_->presented) << "presented from the key window's root";
            EXPECT_EQ(root_->presented->name, "AppOpenAd");
            EXPECT_TRUE(manager_->isShowingAd());
            EXPECT_EQ(loads(), loadsBefore);
        } else {
            EXPECT_EQ(console_.take(), (QStringList{kNotReady, kLoadRequested}));
            EXPECT_FALSE(root_->presented);
            EXPECT_FALSE(manager_->isShowingAd());
            EXPECT_EQ(loads(), loadsBefore + 1);
        }
        TearDown();
    }
}

// The root already presents a sheet, so presenting the ad from the root fails. The failure logs an
// error line, drops the held ad and starts the next load at once.
TEST_F(AppOpenAds, PresentsFromTheRootNotFromWhatTheRootPresents) {
    // The root presents a sheet, so the presentation fails; the top controller is never tried.
    setSaves(2);
    holdAdLoaded(600);
    auto sheet = std::make_shared<ui::ViewController>();
    sheet->name = "SettingsView";
    ASSERT_TRUE(ui::present(*root_, sheet));
    manager_->presentAppOpenAdIfReady();
    const QStringList lines = console_.take();
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], kWillDisplay);
    EXPECT_TRUE(lines[1].startsWith("App open ad failed to present with error: "));
    EXPECT_TRUE(lines[1].endsWith("."));
    // The error text between the prefix and the period must not be empty.
    EXPECT_GT(lines[1].size(), QString("App open ad failed to present with error: .").size());
    EXPECT_EQ(lines[2], kLoadRequested);
    EXPECT_FALSE(sheet->presented);
    EXPECT_FALSE(manager_->appOpenAd());
    EXPECT_FALSE(manager_->isShowingAd());
    EXPECT_TRUE(manager_->isLoadingAd());
}

TEST_F(AppOpenAds, WithoutAKeyWindowOrRootNothingIsShownAndTheAdStaysHeld) {
    setSaves(2);
    // Each breaker removes one condition for presenting: the root controller, key status, or the
    // scene's foreground-active state.
    const std::function<void()> breakers[] = {
        [this] { window_->rootViewController = nullptr; },
        [this] { window_->isKeyWindow = false; },
        [] {
            ui::Application::shared().connectedScenes.front()->activationState =
                ui::ActivationState::background;
        },
    };
    for (const auto& breakWindow : breakers) {
        SetUp();
        holdAdLoaded(600);
        const auto held = manager_->appOpenAd();
        breakWindow();
        manager_->presentAppOpenAdIfReady();
        // Only "will be displayed" is logged: no error, no load, and the same ad stays held for a
        // later try.
        EXPECT_EQ(console_.take(), QStringList{kWillDisplay});
        EXPECT_FALSE(manager_->isShowingAd());
        EXPECT_EQ(manager_->appOpenAd(), held);
        EXPECT_FALSE(root_->presented);
        TearDown();
    }
}

// While a load is in flight, presenting reports not ready but does not start a second load.
TEST_F(AppOpenAds, ActivationWhileLoadingStartsNoSecondLoad) {
    setSaves(2);
    manager_->setHasStartCompleted(true);
    manager_->loadAppOpenAd();
    console_.take();
    manager_->presentAppOpenAdIfReady();
    EXPECT_EQ(console_.take(), QStringList{kNotReady});
    EXPECT_EQ(loads(), 1);
}

TEST_F(AppOpenAds, AShowingAdIsLeftAloneThenItsDismissalLoadsTheNextOne) {
    setSaves(2);
    holdAdLoaded(600);
    manager_->presentAppOpenAdIfReady();
    const auto shown = manager_->appOpenAd();
    ASSERT_TRUE(shown && shown->isPresented());
    console_.take();

    // A second request while the ad is on screen only logs that it is already showing; the held ad
    // and the load count stay the same.
    manager_->presentAppOpenAdIfReady();
    EXPECT_EQ(console_.take(), QStringList{kAlreadyShowing});
    EXPECT_TRUE(manager_->isShowingAd());
    EXPECT_EQ(manager_->appOpenAd(), shown);
    EXPECT_EQ(loads(), 1);

    shown->dismiss();  // the close button
    // Dismissal clears the ad and the showing flag, takes the controller off the root and requests
    // the next load in one step.
    EXPECT_EQ(console_.take(), (QStringList{kDismissed, kLoadRequested}));
    EXPECT_FALSE(manager_->appOpenAd());
    EXPECT_FALSE(manager_->isShowingAd());
    EXPECT_FALSE(root_->presented);

    finishLoad();
    // Sixty seconds is well inside the timeout, so the new ad is fresh and is shown, and it is a
    // different object from the dismissed one.
    now_ = now_.addSecs(60);
    console_.take();
    manager_->presentAppOpenAdIfReady();
    EXPECT_EQ(console_.take(), (QStringList{kWillDisplay, kWillPresent}));
    ASSERT_TRUE(manager_->appOpenAd());
    EXPECT_NE(manager_->appOpenAd(), shown);
}

TEST_F(AppOpenAds, TheSharedManagerIsMadeOnceEvenWhenFirstAskedFromManyThreads) {
    std::atomic<AppOpenAdManager*> seen[4] = {};
    std::vector<std::thread> threads;
    // Four threads call `shared()` at the same time; every pointer they store must equal the one
    // `shared()` returns afterwards.
    for (auto& slot : seen) threads.emplace_back([&slot] { slot = &AppOpenAdManager::shared(); });
    for (auto& thread : threads) thread.join();
    for (auto& slot : seen) EXPECT_EQ(slot.load(), &AppOpenAdManager::shared());
}

}  // namespace
