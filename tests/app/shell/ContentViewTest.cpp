/*
 * Tests for the content view's startup: it asks for a consent update and, depending on the
 * answers, asks the advertising SDK to start through the main queue. `FakeSdks` supplies every
 * service as a closure that writes to one ordered log and holds its completion, so each case fires
 * the update, the form and the start in the order it chooses and then checks the log. Further
 * cases check that appearing again or a direct start adds nothing, that a completion after the
 * view is destroyed does nothing, the format of the configured test device identifiers, and one
 * run against the real SDKs.
 */
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QTemporaryDir>

#include "AppConfiguration.h"
#include "AppOpenAdManager.h"
#include "ContentView.h"
#include "EventLoopWait.h"
#include "QtPrinters.h"
#include "ShellSupport.h"
#include "ads/Ads.h"

using qv::ContentView;

namespace {

// Stand-ins for the consent and advertising SDKs that record every call in one ordered log and
// hold each completion until the test gives it; the main queue is a list the test runs.
struct FakeSdks {
    // Fake calls and console lines (prefixed "console: ") go into this one list, so the order of
    // an error line against a queued start can be checked.
    QStringList log;
    // Read on every `canRequestAds` call; cases change it between the update and the form to stand
    // for the user's answer.
    bool allowAds = false;
    std::shared_ptr<ui::ViewController> top = std::make_shared<ui::ViewController>();
    std::vector<consent::RequestParameters> updateParameters;
    std::vector<consent::Completion> updates;
    std::vector<consent::Completion> forms;
    std::vector<std::function<void()>> starts;
    std::vector<std::function<void()>> queue;
    QStringList testDeviceIdentifiers;
    int adsDidStart = 0;
    // A manager of the test's own, with a loader that only counts.
    int managerLoads = 0;
    // Made with an empty clock. `mobileAdsDidStart` marks it started and asks it to load, so
    // `managerLoads` counts how often a finished start reached the manager.
    std::shared_ptr<qv::AppOpenAdManager> manager =
        qv::AppOpenAdManager::make({}, [this](const QString&, const ads::Request&,
                                              ads::AppOpenAd::LoadCompletion) { ++managerLoads; });

    // The console sink is one global hook: this replaces any earlier sink, and the destructor
    // clears it.
    FakeSdks() {
        foundation::setConsoleSink([this](const QString& line) { log << "console: " + line; });
    }
    ~FakeSdks() { foundation::setConsoleSink(nullptr); }

    ContentView::Services services() {
        ContentView::Services s;
        s.requestConsentInfoUpdate = [this](const consent::RequestParameters& p,
                                            consent::Completion c) {
            log << "update";
            updateParameters.push_back(p);
            updates.push_back(std::move(c));
        };
        s.canRequestAds = [this] { return allowAds; };
        s.topViewController = [this] { return top; };
        s.loadAndPresentConsentForm = [this](const std::shared_ptr<ui::ViewController>& from,
                                             consent::Completion c) {
            // Checks that the form is presented from the controller that `topViewController`
            // returned, not from any other.
            log << (from == top ? "form from top" : "form from elsewhere");
            forms.push_back(std::move(c));
        };
        s.setTestDeviceIdentifiers = [this](const QStringList& ids) {
            log << "identifiers";
            testDeviceIdentifiers = ids;
        };
        s.startMobileAds = [this](std::function<void()> completion) {
            log << "start";
            starts.push_back(std::move(completion));
        };
        s.mobileAdsDidStart = [this] {
            ++adsDidStart;
            manager->setHasStartCompleted(true);
            manager->loadAppOpenAd();
        };
        // Tasks wait in `queue` until `runQueue`, so a case can see that nothing starts before the
        // main queue runs.
        s.mainQueue = [this](std::function<void()> task) {
            log << "enqueue";
            queue.push_back(std::move(task));
        };
        return s;
    }
    void runQueue() {
        // The loop checks the queue again after each task, so tasks queued while running also run,
        // in the order they were added.
        while (!queue.empty()) {
            auto task = std::move(queue.front());
            queue.erase(queue.begin());
            task();
        }
    }
    // Finishes every advertising start asked for, and what their completions queue.
    void finishStarts() {
        runQueue();
        // `std::exchange` empties `starts` before the loop, so a start requested during a
        // completion waits for the next call instead of changing the vector being walked. The
        // second `runQueue` runs what the completions queued.
        for (auto& start : std::exchange(starts, {})) start();
        runQueue();
    }
    int count(const QString& entry) const { return int(log.count(entry)); }
};

// 32 hex characters, the same shape the configuration test requires of the real identifiers.
const QStringList kIdentifiers{"0123456789abcdef0123456789ABCDEF"};

TEST(ContentViewFlow, EveryConsentOutcomeStartsAdvertisingAsItShould) {
    struct Case {
        const char* name;
        bool allowedAtAppear;
        std::optional<QString> updateError;
        bool hasTop;
        std::optional<QString> formError;
        bool allowedAfterForm;
        int expectedStarts;    // 0 or 1
        int expectedRequests;  // start requests queued
        bool formShown;
    };
    // The first case queues two start requests, one at appear and one after the form, yet expects
    // one start: the start itself runs at most once. An update or form error still queues a start,
    // while a clear answer that still forbids ads queues none.
    const Case cases[] = {
        {"consent from an earlier run", true, {}, true, {}, true, 1, 2, true},
        {"update failed", false, "Update failed", true, {}, false, 1, 1, false},
        {"no top view controller", false, {}, false, {}, false, 1, 1, false},
        {"form failed", false, {}, true, "Form failed", false, 1, 1, true},
        {"answered, ads allowed", false, {}, true, {}, true, 1, 1, true},
        {"answered, ads still not allowed", false, {}, true, {}, false, 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSdks sdks;
        sdks.allowAds = c.allowedAtAppear;
        if (!c.hasTop) sdks.top = nullptr;
        // Built with the fake services; `hasSetup` turns true only on the first appearance.
        ContentView view(sdks.services(), kIdentifiers);
        EXPECT_FALSE(view.hasSetup());

        view.handleAppear();
        EXPECT_TRUE(view.hasSetup());
        ASSERT_EQ(sdks.updates.size(), 1u);
        // The consent update is always sent without the under-age tag.
        EXPECT_FALSE(sdks.updateParameters[0].tagForUnderAgeOfConsent);
        // Read at once, without waiting for the update.
        EXPECT_EQ(sdks.count("enqueue"), c.allowedAtAppear ? 1 : 0);

        // A failed update gets error code 1 and a failed form code 2; only the text is checked
        // later.
        sdks.updates[0](c.updateError ? std::optional(consent::Error{1, *c.updateError})
                                      : std::nullopt);
        ASSERT_EQ(sdks.forms.size(), c.formShown ? 1u : 0u);
        if (c.formShown) {
            EXPECT_EQ(sdks.count("form from top"), 1);
            sdks.allowAds = c.allowedAfterForm;
            sdks.forms[0](c.formError ? std::optional(consent::Error{2, *c.formError})
                                      : std::nullopt);
        }
        // Counted before any queued task runs, so these are requests only.
        EXPECT_EQ(sdks.count("enqueue"), c.expectedRequests);
        EXPECT_EQ(sdks.count("start"), 0) << "the start runs from the main queue only";

        // The error line comes right after the start was asked for.
        const std::optional<QString> error = c.updateError ? c.updateError : c.formError;
        if (error) {
            const qsizetype line = sdks.log.indexOf("console: Error: " + *error);
            // Must be at least 1 so the entry before it exists; the log is printed on failure to
            // show the order.
            ASSERT_GE(line, 1) << sdks.log.join(" | ").toStdString();
            EXPECT_EQ(sdks.log[line - 1], "enqueue");
        }
        // An error produces exactly one console error line, and a clean run produces none.
        EXPECT_EQ(sdks.log.filter("console: Error").size(), error ? 1 : 0);

        sdks.finishStarts();
        EXPECT_EQ(sdks.count("start"), c.expectedStarts);
        EXPECT_EQ(view.isMobileAdsStartCalled(), c.expectedStarts == 1);
        EXPECT_EQ(sdks.adsDidStart, c.expectedStarts);
        EXPECT_EQ(sdks.managerLoads, c.expectedStarts);
        EXPECT_EQ(sdks.manager->hasStartCompleted(), c.expectedStarts == 1);
        if (c.expectedStarts == 1) {
            // The identifiers are set before the start.
            EXPECT_EQ(sdks.log.indexOf("identifiers") + 1, sdks.log.indexOf("start"));
            EXPECT_EQ(sdks.testDeviceIdentifiers, kIdentifiers);
        }
    }
}

// After one full run, appearing twice more changes nothing in the log and sends no second consent
// update.
TEST(ContentViewFlow, AppearingAgainStartsNothingNew) {
    FakeSdks sdks;
    sdks.allowAds = true;
    ContentView view(sdks.services(), kIdentifiers);
    view.handleAppear();
    sdks.updates[0](std::nullopt);
    sdks.forms[0](std::nullopt);
    sdks.finishStarts();
    const QStringList before = sdks.log;

    view.handleAppear();
    view.handleAppear();
    sdks.finishStarts();
    EXPECT_EQ(sdks.log, before);
    EXPECT_EQ(sdks.updates.size(), 1u);

    // A start asked for again directly still happens once.
    view.startMobileAdsOnMainQueue();
    sdks.finishStarts();
    EXPECT_EQ(sdks.count("start"), 1);
    EXPECT_EQ(sdks.managerLoads, 1);
}

// The view is destroyed while its consent update is pending; completing it later must show no form
// and start nothing.
TEST(ContentViewFlow, ALateCompletionAfterTheViewIsGoneDoesNothing) {
    FakeSdks sdks;
    auto view = std::make_unique<ContentView>(sdks.services(), kIdentifiers);
    view->handleAppear();
    view.reset();
    sdks.updates[0](std::nullopt);
    sdks.finishStarts();
    EXPECT_EQ(sdks.count("start"), 0);
    EXPECT_TRUE(sdks.forms.empty());
}

TEST(ContentViewConfiguration, TestDeviceIdentifiersAre32HexCharacters) {
    const QStringList identifiers = qv::configurationList("testDeviceIdentifiers");
    ASSERT_FALSE(identifiers.isEmpty());
    const QRegularExpression hex32("^[0-9a-fA-F]{32}$");
    for (const QString& id : identifiers)
        EXPECT_TRUE(hex32.match(id).hasMatch()) << id.toStdString();
    // A key that holds a text, and a key that does not exist, both give an empty list.
    EXPECT_TRUE(qv::configurationList("appOpenAdUnitId").isEmpty()) << "a text is not a list";
    EXPECT_TRUE(qv::configurationList("noSuchKey").isEmpty());
}

// The real SDKs end to end: consent given in an earlier run, no window to present from.
TEST(ContentViewLive, ConsentFromAnEarlierRunStartsTheSdkOnceAndTheManagerLoads) {
    // A temporary consent store with an answer already recorded stands for consent from an earlier
    // run; one-millisecond delays keep the waits short.
    QTemporaryDir dir;
    consent::Configuration consentConfiguration;
    consentConfiguration.delayMs = 1;
    consentConfiguration.storeFilePath = dir.filePath("consent.ini");
    consent::setConfiguration(consentConfiguration);
    consent::ConsentInformation::shared().reset();
    consent::ConsentInformation::shared().recordAnswer(consent::Answer::personalizedAds);
    ads::Configuration adsConfiguration;
    adsConfiguration.startDelayMs = 1;
    adsConfiguration.loadDelayMs = 1;
    ads::setConfiguration(adsConfiguration);
    shelltest::ConsoleCapture console;

    auto& sdk = ads::MobileAds::shared();
    // The shared SDK may already have been started by earlier tests, so only the increase is
    // checked.
    const int startsBefore = sdk.startCount();
    ContentView view;
    view.handleAppear();
    ASSERT_TRUE(
        qvtest::waitUntil([] { return qv::AppOpenAdManager::shared().appOpenAd() != nullptr; }));
    // Runs the event loop a little longer so that a duplicate load or start would show up in the
    // counts below.
    qvtest::runFor(50);
    const QStringList lines = console.take();
    EXPECT_EQ(lines.count("Start loading app open ad."), 1);
    EXPECT_EQ(lines.count("App open ad loaded successfully."), 1);
    EXPECT_EQ(sdk.startCount(), startsBefore + 1);
    EXPECT_TRUE(view.isMobileAdsStartCalled());
    EXPECT_TRUE(qv::AppOpenAdManager::shared().hasStartCompleted());
    EXPECT_FALSE(qv::AppOpenAdManager::shared().isLoadingAd());
    std::vector<std::string> expected;
    for (const QString& id : qv::configurationList("testDeviceIdentifiers"))
        expected.push_back(id.toStdString());
    // The SDK receives exactly the configured identifiers, in the same order.
    EXPECT_EQ(sdk.requestConfiguration().testDeviceIdentifiers, expected);

    // Resets the shared consent state and both configurations so that later tests start clean.
    consent::ConsentInformation::shared().reset();
    consent::setConfiguration({});
    ads::setConfiguration({});
}

}  // namespace
