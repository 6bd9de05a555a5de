// The settings screen's rows: each logs its event first and then acts (share sheet, mail composer
// or alert, a link), and does nothing more when the action has nothing to show.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "EventLog.h"
#include "MailComposer.h"
#include "SettingsScreen.h"
#include "UiBridge.h"
#include "UrlCapture.h"
#include "foundation/Console.h"
#include "foundation/LocalizedStrings.h"
#include "ui/Application.h"

namespace {

using qv::MoreApp;
using qv::SettingsScreen;

// One analytics event, or an <opened> marker when a link is opened, kept in the order they
// happened.
struct Event {
    QString name;
    QVariantMap parameters;
    // What the action had done when the event was logged.
    QString stateAtLog;
};

class SettingsScreenTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The tests use fixed store links; ConfiguredLinksAreWellFormed clears this override to
        // read the configured ones.
        SettingsScreen::setLinksForTesting(links);
        // When a test sets stateNow it is sampled at the moment of logging, which is how tests
        // show that the event comes before the action.
        qv::setAnalyticsSinkForTesting([this](const QString& name, const QVariantMap& parameters) {
            events.push_back({name, parameters, stateNow ? stateNow() : QString()});
        });
        foundation::setConsoleSink([this](const QString& line) { console << line; });
        // Openings go into the same list as events, so names() shows whether logging happened
        // before the link opened.
        capture.onOpen = [this](const QUrl&) { events.push_back({"<opened>", {}, {}}); };
    }
    // Resets each global hook set here or by a test, including the mail-capability override and
    // any scene added to the shared application.
    void TearDown() override {
        SettingsScreen::setLinksForTesting(std::nullopt);
        ui::MailComposer::setCanSendMailForTesting({});
        qv::setAnalyticsSinkForTesting({});
        foundation::setConsoleSink(nullptr);
        removeScene();
    }

    // A foreground window whose root is the top view controller.
    std::shared_ptr<ui::ViewController> addActiveScene() {
        // A foreground-active scene with a key window gives the screen a top view controller to
        // present from.
        scene = std::make_shared<ui::Scene>();
        scene->activationState = ui::ActivationState::foregroundActive;
        auto window = std::make_shared<ui::Window>();
        window->isKeyWindow = true;
        window->rootViewController = std::make_shared<ui::ViewController>();
        window->rootViewController->name = "Root";
        scene->windows = {window};
        auto& scenes = ui::Application::shared().connectedScenes;
        // Inserted at the front, so this scene is the first connected one seen.
        scenes.insert(scenes.begin(), scene);
        return window->rootViewController;
    }
    void removeScene() {
        // Does nothing when the test added no scene.
        if (!scene) return;
        auto& scenes = ui::Application::shared().connectedScenes;
        // Erase-remove takes out only this scene and leaves any other scenes the application has.
        scenes.erase(std::remove(scenes.begin(), scenes.end(), scene), scenes.end());
        scene.reset();
    }
    QStringList names() const {
        QStringList list;
        for (const Event& e : events) list << e.name;
        return list;
    }

    // Store page, developer page, review page, then the prefix a store identifier is appended to;
    // the review page is the store page plus the review query, the shape that is also required of
    // the configured links.
    SettingsScreen::Links links{"https://store.example/app/1", "https://store.example/dev/works",
                                "https://store.example/app/1?action=write-review",
                                "https://store.example/app/"};
    std::vector<Event> events;
    QStringList console;
    // Left empty unless a test sets it, in which case stateAtLog stays empty.
    std::function<QString()> stateNow;
    // Every scheme the desktop would take, and bare words.
    UrlCapture capture{{"https", "http", "mailto", "file", ""}};
    std::shared_ptr<ui::Scene> scene;
};

TEST_F(SettingsScreenTest, ContactWithoutMailHandlerLogsWritesAndAlerts) {
    // Without a mail handler, contact must log the failure, write a console line and raise an
    // alert instead of opening a composer.
    ui::MailComposer::setCanSendMailForTesting([] { return false; });
    SettingsScreen screen;
    QSignalSpy alerts(&screen, &SettingsScreen::alertChanged);
    screen.contact();

    EXPECT_EQ(names(), QStringList{"settings_feedback_failed"});
    EXPECT_TRUE(events.front().parameters.isEmpty());
    EXPECT_EQ(console, QStringList{QString::fromUtf8("送信できません")});
    ASSERT_TRUE(screen.alert().has_value());
    // The alert's id is ok, and both of its texts come from the string table.
    EXPECT_EQ(screen.alert()->id(), "ok");
    EXPECT_EQ(screen.alert()->title(), foundation::localizedString("Error"));
    EXPECT_EQ(screen.alert()->message(), foundation::localizedString("FailedToOpenMail"));
    EXPECT_NE(screen.alert()->message(), "FailedToOpenMail") << "the message is looked up";
    // alertChanged fires once for the one alert.
    EXPECT_EQ(alerts.count(), 1);
    EXPECT_FALSE(screen.isShowingMailView());
    EXPECT_EQ(screen.mailComposer(), nullptr);

    // Dismissed, the same alert comes again on the next tap.
    screen.clearAlert();
    EXPECT_FALSE(screen.hasAlert());
    // Failure is not remembered between taps; each failed tap raises the alert again.
    screen.contact();
    EXPECT_TRUE(screen.hasAlert());
}

TEST_F(SettingsScreenTest, ContactWithMailHandlerLogsThenOpensAFreshComposerEachTime) {
    ui::MailComposer::setCanSendMailForTesting([] { return true; });
    SettingsScreen screen;
    // Reads the sheet state at log time, so the event can be shown to come before the sheet opens.
    stateNow = [&] { return screen.isShowingMailView() ? "shown" : "hidden"; };
    screen.contact();

    ASSERT_EQ(names(), QStringList{"settings_feedback_success"});
    EXPECT_EQ(events.front().stateAtLog, "hidden") << "logged before the sheet opens";
    EXPECT_TRUE(console.isEmpty());
    EXPECT_FALSE(screen.hasAlert());
    EXPECT_TRUE(screen.isShowingMailView());
    // The QPointer turns null when the composer is destroyed, which lets the test see it go.
    QPointer<ui::MailComposer> first = screen.mailComposer();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->subject(), "Inquiry About " + foundation::localizedString("AppName"));

    // Cancel stores a cancelled success and closes the sheet; the composer goes with it.
    first->cancel();
    EXPECT_FALSE(screen.isShowingMailView());
    // The screen lets go of its composer as soon as the composer finishes.
    EXPECT_EQ(screen.mailComposer(), nullptr);
    ASSERT_TRUE(screen.result().has_value());
    EXPECT_EQ(std::get<ui::MailComposeResult>(*screen.result()), ui::MailComposeResult::cancelled);
    // resultItem exposes the stored outcome as a map whose result entry names the case as text.
    EXPECT_EQ(screen.resultItem().toMap().value("result").toString(), "cancelled");
    // Runs pending deferred deletions, so a composer released with deleteLater is destroyed before
    // the check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());

    // The next use starts afresh and replaces the result.
    screen.contact();
    ASSERT_NE(screen.mailComposer(), nullptr);
    // This is a new composer, not the finished one, so the send below is not ignored.
    EXPECT_FALSE(screen.mailComposer()->finished());
    screen.mailComposer()->send();
    // The capture accepts mailto, so sending hands over one link, and sent replaces the earlier
    // cancelled result.
    ASSERT_EQ(capture.opened.size(), 1);
    EXPECT_TRUE(capture.opened.front().startsWith("mailto:"));
    EXPECT_EQ(std::get<ui::MailComposeResult>(*screen.result()), ui::MailComposeResult::sent);
    EXPECT_FALSE(screen.isShowingMailView());
}

TEST_F(SettingsScreenTest, RowsLogTheirEventsAndThenOpenTheirLinks) {
    struct Case {
        const char* tag;
        std::function<void(SettingsScreen&)> tap;
        QStringList events;
        QString link;
    };
    const auto store = [&](int raw) {
        return links.storeLinkPrefix + MoreApp::allCases()[std::size_t(raw)].storeId();
    };
    // The developer page logs settings_more_apps, the same event the app rows use; the app rows
    // log MoreApp before it.
    const Case cases[] = {
        {"developer page",
         [](SettingsScreen& s) { s.openDeveloperPage(); },
         {"settings_more_apps", "<opened>"},
         links.developerPage},
        {"write review",
         [](SettingsScreen& s) { s.writeReview(); },
         {"settings_review", "<opened>"},
         links.writeReview},
        {"first app",
         [](SettingsScreen& s) { s.openMoreApp(0); },
         {"MoreApp", "settings_more_apps", "<opened>"},
         store(0)},
        {"sixth app",
         [](SettingsScreen& s) { s.openMoreApp(5); },
         {"MoreApp", "settings_more_apps", "<opened>"},
         store(5)},
    };
    // Each row gets a fresh screen and cleared records; <opened> is last in every expected list
    // because the link opens after logging.
    for (const Case& c : cases) {
        events.clear();
        capture.opened.clear();
        SettingsScreen screen;
        c.tap(screen);
        EXPECT_EQ(names(), c.events) << c.tag;
        EXPECT_EQ(capture.opened, QStringList{c.link}) << c.tag;
    }
    // Checks that the fixture's own review link carries the query the configured one must have.
    EXPECT_TRUE(links.writeReview.endsWith("action=write-review"));
}

TEST_F(SettingsScreenTest, EveryOtherAppRowLogsItsIndexAsText) {
    QStringList opened;
    for (const MoreApp& app : MoreApp::allCases()) {
        events.clear();
        SettingsScreen screen;
        screen.openMoreApp(app.rawValue());
        ASSERT_EQ(events.size(), 3u) << app.rawValue();
        EXPECT_EQ(events[0].name, "MoreApp");
        // AppIndex is the only parameter.
        EXPECT_EQ(events[0].parameters.keys(), QStringList{"AppIndex"});
        const QVariant index = events[0].parameters.value("AppIndex");
        EXPECT_EQ(index.typeId(), QMetaType::QString) << "a text, not a number";
        // For example, app 5 logs AppIndex as the text 5.
        EXPECT_EQ(index.toString(), QString::number(app.rawValue()));
        EXPECT_EQ(events[1].name, "settings_more_apps");
        EXPECT_TRUE(events[1].parameters.isEmpty());
    }
    // Six distinct store identifiers give six distinct links.
    EXPECT_EQ(capture.opened.size(), 6);
    EXPECT_EQ(QSet<QString>(capture.opened.begin(), capture.opened.end()).size(), 6);

    // Outside the six cases nothing happens.
    events.clear();
    SettingsScreen screen;
    // Raw values outside the cases are rejected before any event is logged or any link is opened.
    screen.openMoreApp(6);
    screen.openMoreApp(-1);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(capture.opened.size(), 6);
}

TEST_F(SettingsScreenTest, LinksThatFormNoUrlOpenNothingAfterTheEvent) {
    // Empty text, text with spaces and a broken percent escape each fail to form a link.
    for (const QString& bad : {QString(), QString("http://exa mple.com/a b"), QString("%zz")}) {
        // An empty prefix leaves the bare store identifier, which is no link either.
        SettingsScreen::setLinksForTesting(SettingsScreen::Links{bad, bad, bad, bad});
        events.clear();
        SettingsScreen screen;
        screen.openDeveloperPage();
        screen.writeReview();
        screen.openMoreApp(3);
        // Every tap still logs, in tap order: developer page, review, then the two events of an
        // app row.
        EXPECT_EQ(names(), QStringList({"settings_more_apps", "settings_review", "MoreApp",
                                        "settings_more_apps"}))
            << bad.toStdString();
        // capture.opened is never cleared in this loop, so it must stay empty across all three
        // values.
        EXPECT_TRUE(capture.opened.isEmpty()) << bad.toStdString();
    }
}

TEST_F(SettingsScreenTest, ShareAppPresentsFromTheTopViewControllerOrNothing) {
    // Without a foreground window there is no top view controller: the event alone.
    {
        SettingsScreen screen;
        // No scene is connected yet, so share has nothing to present from.
        screen.shareApp();
        EXPECT_EQ(names(), QStringList{"settings_share"});
    }
    events.clear();
    const auto root = addActiveScene();
    // Spies on the bridge for the presentation request that carries the shared content.
    QSignalSpy requests(ui::UiBridge::instance(), &ui::UiBridge::presentationRequested);
    stateNow = [&] { return root->presented ? "presented" : "none"; };
    SettingsScreen screen;
    screen.shareApp();
    ASSERT_EQ(names(), QStringList{"settings_share"});
    EXPECT_EQ(events.front().stateAtLog, "none") << "logged before the sheet is presented";
    ASSERT_TRUE(root->presented);
    EXPECT_EQ(root->presented->name, ui::UiBridge::kShareSheetName);
    // The request signal may arrive later, so the test waits up to two seconds for it.
    ASSERT_TRUE(requests.wait(2000));
    // The first argument of the first emission is a map whose item entry holds the shared content.
    const QVariantMap item = requests.front().front().toMap().value("item").toMap();
    EXPECT_EQ(item.value("kind").toString(), "text");
    // Exactly one blank between the application's name and the store page.
    EXPECT_EQ(item.value("value").toString(), "Quorvelstrand https://store.example/app/1");
    // shareText is static and gives the same text: the application name, one blank, then the store
    // page.
    EXPECT_EQ(SettingsScreen::shareText(), "Quorvelstrand https://store.example/app/1");
    // Dismisses the sheet so the root has nothing presented when TearDown removes the scene.
    ui::dismiss(*root->presented);
}

TEST_F(SettingsScreenTest, ConfiguredLinksAreWellFormed) {
    // Drops the test links so current reads the configured ones.
    SettingsScreen::setLinksForTesting(std::nullopt);
    const auto configured = SettingsScreen::Links::current();
    for (const QString& link : {configured.storePage, configured.developerPage,
                                configured.writeReview, configured.storeLinkPrefix}) {
        // StrictMode rejects malformed text instead of repairing it, so each link must already be
        // valid.
        const QUrl url(link, QUrl::StrictMode);
        EXPECT_TRUE(url.isValid() && url.scheme() == "https" && !url.host().isEmpty())
            << link.toStdString();
    }
    // The review page is the store page asking for a review.
    EXPECT_EQ(configured.writeReview, configured.storePage + "?action=write-review");
}

}  // namespace
