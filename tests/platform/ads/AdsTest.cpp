/*
 * Tests the local advertising layer against its configuration. Loads report either an ad or a
 * numbered error through their callback, always after the call returns and on the main thread.
 * Starting the SDK also completes later and is not needed before loading. An app-open ad presents
 * only over a root that presents nothing and reports each step to its delegate. Each test sets
 * short delays through configure, and TearDown restores the default configuration.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include "EventLoopWait.h"
#include "ads/Ads.h"

namespace {

// Needs the QCoreApplication made in this suite's main. Completions are compared against that
// object's thread.
bool onMainThread() {
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

// Records callbacks as text in arrival order, so one comparison checks both which calls came and
// how many.
struct RecordingDelegate : ads::FullScreenContentDelegate {
    QStringList calls;
    void adWillPresentFullScreenContent(ads::FullScreenAd&) override { calls << "will present"; }
    void adDidFailToPresentFullScreenContent(ads::FullScreenAd&, const ads::AdError& e) override {
        calls << "failed: " + QString::number(e.code);
    }
    void adDidDismissFullScreenContent(ads::FullScreenAd&) override { calls << "dismissed"; }
};

class Ads : public ::testing::Test {
  protected:
    void TearDown() override { ads::setConfiguration({}); }
    // Delays of 5 ms keep waits short while still putting completions after the call returns.
    static void configure(bool failLoads) {
        ads::Configuration c;
        c.failLoads = failLoads;
        c.loadDelayMs = 5;
        c.startDelayMs = 5;
        ads::setConfiguration(c);
    }
};

TEST_F(Ads, AppOpenLoadsSucceedOrFailByConfiguration) {
    struct Case {
        const char* name;
        bool failLoads;
        QString adUnitId;
        // An ad unit of only spaces counts as invalid even when loads are set to succeed.
        int expectedError;  // 0: an advertisement
    };
    const Case cases[] = {
        {"served", false, "unit/app-open", 0},
        {"no fill", true, "unit/app-open", ads::kErrorNoFill},
        {"empty ad unit", false, "  ", ads::kErrorInvalidAdUnit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        configure(c.failLoads);
        int calls = 0;
        bool mainThread = false;
        std::shared_ptr<ads::AppOpenAd> loaded;
        std::optional<ads::AdError> error;
        ads::AppOpenAd::load(
            c.adUnitId, ads::Request(),
            [&](std::shared_ptr<ads::AppOpenAd> ad, std::optional<ads::AdError> e) {
                ++calls;
                mainThread = onMainThread();
                loaded = std::move(ad);
                error = std::move(e);
            });
        // The callback must be deferred, so a caller can finish its own setup before the
        // completion runs.
        EXPECT_EQ(calls, 0) << "a load never completes during the call";
        ASSERT_TRUE(qvtest::waitUntil([&] { return calls > 0; }, 5000));
        EXPECT_TRUE(mainThread);
        if (c.expectedError == 0) {
            ASSERT_TRUE(loaded);
            EXPECT_FALSE(error);
            EXPECT_EQ(loaded->adUnitId(), c.adUnitId);
        } else {
            EXPECT_FALSE(loaded);
            ASSERT_TRUE(error);
            EXPECT_EQ(error->code, c.expectedError);
            EXPECT_FALSE(error->localizedDescription.isEmpty());
        }
    }
}

TEST_F(Ads, StartCompletesLaterAndLoadsDoNotWaitForIt) {
    configure(false);
    // The shared instance outlives each test, so the isStarted check assumes nothing earlier in
    // this process started it. startCount is compared relative to its value before the call.
    auto& sdk = ads::MobileAds::shared();
    // A load before any start is served: the local SDK has nothing to set up first.
    ASSERT_FALSE(sdk.isStarted());
    bool served = false;
    ads::AppOpenAd::load("unit/app-open", ads::Request(),
                         [&](std::shared_ptr<ads::AppOpenAd> ad, std::optional<ads::AdError>) {
                             served = ad != nullptr;
                         });
    ASSERT_TRUE(qvtest::waitUntil([&] { return served; }, 5000));
    EXPECT_FALSE(sdk.isStarted());

    sdk.requestConfiguration().testDeviceIdentifiers = {"205f8d6fc5acc0fffddba3eb70ccd035"};
    int completions = 0;
    bool mainThread = false;
    const int startsBefore = sdk.startCount();
    sdk.start([&](const ads::InitializationStatus&) {
        ++completions;
        mainThread = onMainThread();
    });
    EXPECT_EQ(completions, 0);
    EXPECT_EQ(sdk.startCount(), startsBefore + 1);
    ASSERT_TRUE(qvtest::waitUntil([&] { return completions > 0; }, 5000));
    EXPECT_TRUE(mainThread);
    EXPECT_TRUE(sdk.isStarted());
    EXPECT_EQ(sdk.requestConfiguration().testDeviceIdentifiers.size(), 1u);
}

TEST_F(Ads, AppOpenAdPresentsFullScreenAndReportsToItsDelegate) {
    auto root = std::make_shared<ui::ViewController>();
    auto delegate = std::make_shared<RecordingDelegate>();
    auto ad = std::make_shared<ads::AppOpenAd>("unit/app-open");
    ad->setFullScreenContentDelegate(delegate);

    // A root that already presents refuses: the delegate hears of the failure.
    auto sheet = std::make_shared<ui::ViewController>();
    ASSERT_TRUE(ui::present(*root, sheet));
    // The refusal is reported during the call itself, as the next line checks without waiting.
    ad->presentFromRootViewController(*root);
    EXPECT_EQ(delegate->calls, QStringList{"failed: " + QString::number(ads::kErrorCannotPresent)});
    EXPECT_FALSE(ad->isPresented());
    // Frees the root so the second attempt can present.
    ui::dismiss(*sheet);

    delegate->calls.clear();
    ad->presentFromRootViewController(*root);
    ASSERT_TRUE(root->presented);
    EXPECT_EQ(root->presented->name, "AppOpenAd");
    EXPECT_EQ(delegate->calls, QStringList{"will present"});
    ad->dismiss();
    EXPECT_FALSE(root->presented);
    EXPECT_FALSE(ad->isPresented());
    EXPECT_EQ(delegate->calls, (QStringList{"will present", "dismissed"}));
}

}  // namespace
