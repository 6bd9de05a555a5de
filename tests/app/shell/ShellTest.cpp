/*
 * Tests for the application shell: the launch callback starts analytics and registers a default
 * subject without saving it, and the scene phase is derived from Qt's application state together
 * with window visibility. Only changes of the phase to active ask the shared app-open manager to
 * present, which is counted through its console lines, and an attached real window drives the
 * phase as it is shown and minimised.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include "AppDelegate.h"
#include "EventLoopWait.h"
#include "QtPrinters.h"
#include "QuorvelstrandAppShell.h"
#include "ScenePhase.h"
#include "ShellSupport.h"
#include "analytics/Analytics.h"

using qv::ScenePhase;
using Phase = qv::ScenePhase::Phase;

namespace {

TEST(AppDelegate, StartsAnalyticsAndRegistersTheWholeFrameAsTheDefaultSubject) {
    QTemporaryDir dir;
    const QString path = dir.filePath("defaults.ini");
    analytics::resetForTesting();
    analytics::setEventsFilePath(dir.filePath("events.jsonl"));
    // Each call acts as a new process: it reopens the standard store on the same file and runs the
    // launch callback.
    const auto launch = [&path] {
        // A new process: a fresh store on the same file, then the launch callback.
        foundation::UserDefaults::setStandardFilePath(path);
        return qv::AppDelegate().didFinishLaunching();
    };

    EXPECT_TRUE(launch());
    EXPECT_TRUE(analytics::isStarted());
    auto& defaults = foundation::UserDefaults::standard();
    // The registered default of 6 is visible through the standard store, but a store read straight
    // from the file sees 0, because registration stays in memory.
    EXPECT_EQ(defaults.integerForKey("targetTypeIndexKey"), 6);
    defaults.synchronize();
    EXPECT_EQ(foundation::UserDefaults(path).integerForKey("targetTypeIndexKey"), 0)
        << "the default is never written";

    // A subject the user chose wins, in this run and the next, although 6 is registered again.
    defaults.setInteger(2, "targetTypeIndexKey");
    defaults.synchronize();
    EXPECT_TRUE(qv::AppDelegate().didFinishLaunching());
    EXPECT_EQ(foundation::UserDefaults::standard().integerForKey("targetTypeIndexKey"), 2);
    // Both a relaunch on the same store and one on a new store keep the saved 2.
    EXPECT_TRUE(launch());
    EXPECT_EQ(foundation::UserDefaults::standard().integerForKey("targetTypeIndexKey"), 2);

    // Analytics state is process-wide, so the events path and the started state are reset for
    // later tests.
    analytics::setEventsFilePath({});
    analytics::resetForTesting();
}

TEST(ScenePhase, PhaseFromTheApplicationStateAndTheWindow) {
    struct Case {
        Qt::ApplicationState state;
        QWindow::Visibility visibility;
        Phase expected;
    };
    // Active needs an active application and a window that is windowed, maximised or full screen;
    // an inactive application with a visible window is inactive; a minimised or hidden window, or
    // a hidden or suspended application, is background.
    const Case cases[] = {
        {Qt::ApplicationActive, QWindow::Windowed, Phase::active},
        {Qt::ApplicationActive, QWindow::FullScreen, Phase::active},
        {Qt::ApplicationInactive, QWindow::Maximized, Phase::inactive},
        {Qt::ApplicationHidden, QWindow::Windowed, Phase::background},
        {Qt::ApplicationSuspended, QWindow::Windowed, Phase::background},
        {Qt::ApplicationActive, QWindow::Minimized, Phase::background},
        {Qt::ApplicationInactive, QWindow::Minimized, Phase::background},
        {Qt::ApplicationActive, QWindow::Hidden, Phase::background},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ScenePhase::phaseFor(c.state, c.visibility), c.expected)
            << int(c.state) << " " << int(c.visibility);
    }
}

// Each change of the phase to active asks the app-open manager once; with two saves and nothing
// held, each ask writes exactly one of the manager's three answers.
TEST(ScenePhase, OnePresentationRequestPerChangeToActive) {
    shelltest::FreshDefaults defaults;
    // Two saves let the manager pass its save gate; with nothing held, each request writes exactly
    // one of the three lines counted below.
    foundation::UserDefaults::standard().setInteger(2, "reviewCountKey");
    shelltest::ConsoleCapture console;
    const auto presentationRequests = [&console] {
        int n = 0;
        for (const QString& line : console.take()) {
            if (line == "App open ad is not ready yet." ||
                line == "App open ad will be displayed." ||
                line == "App open ad is already showing.")
                ++n;
        }
        return n;
    };

    ScenePhase phase;
    // Moved to inactive before connecting, so the first recorded change is inactive → active.
    phase.update(Qt::ApplicationInactive, QWindow::Windowed);
    QList<Phase> emitted;
    QObject::connect(&phase, &ScenePhase::phaseChanged, [&emitted](Phase p) {
        emitted << p;
        // Forwards each emitted phase to the application's handler, as the app would.
        qv::QuorvelstrandApp::handleScenePhaseChange(p);
    });

    struct Step {
        Qt::ApplicationState state;
        QWindow::Visibility visibility;
        int requests;  // presentation requests this step makes
    };
    const Step steps[] = {
        {Qt::ApplicationActive, QWindow::Windowed, 1},     // inactive → active
        {Qt::ApplicationActive, QWindow::Maximized, 0},    // still active: no change
        {Qt::ApplicationInactive, QWindow::Windowed, 0},   // → inactive
        {Qt::ApplicationActive, QWindow::Windowed, 1},     // inactive → active again
        {Qt::ApplicationActive, QWindow::Minimized, 0},    // minimised → background
        {Qt::ApplicationInactive, QWindow::Minimized, 0},  // still background
        {Qt::ApplicationActive, QWindow::Windowed, 1},     // background → active
        {Qt::ApplicationHidden, QWindow::Windowed, 0},     // → background
    };
    for (const Step& step : steps) {
        phase.update(step.state, step.visibility);
        EXPECT_EQ(phase.phase(), ScenePhase::phaseFor(step.state, step.visibility));
        EXPECT_EQ(presentationRequests(), step.requests)
            << int(step.state) << " " << int(step.visibility);
    }
    // Six emissions for eight steps: the two steps that keep the phase emit nothing, and those are
    // the only ones without a change.
    EXPECT_EQ(emitted, (QList<Phase>{Phase::active, Phase::inactive, Phase::active,
                                     Phase::background, Phase::active, Phase::background}));

    // The handler alone: only active asks.
    for (Phase p : {Phase::inactive, Phase::background})
        qv::QuorvelstrandApp::handleScenePhaseChange(p);
    EXPECT_EQ(presentationRequests(), 0);
    qv::QuorvelstrandApp::handleScenePhaseChange(Phase::active);
    EXPECT_EQ(presentationRequests(), 1);
}

TEST(ScenePhase, FollowsTheAttachedWindowFromHiddenToShownToMinimised) {
    ScenePhase phase;
    QWindow window;
    phase.attachWindow(&window);
    EXPECT_EQ(phase.phase(), Phase::background) << "not shown yet";
    window.show();
    // Showing is reported by the platform asynchronously, so the phase is polled for up to 5000
    // ms.
    ASSERT_TRUE(qvtest::waitUntil([&] { return phase.phase() != Phase::background; }, 5000));

    QList<Phase> emitted;
    // Connected only after the window is shown, so just the change caused by minimising is
    // recorded.
    QObject::connect(&phase, &ScenePhase::phaseChanged, [&emitted](Phase p) { emitted << p; });
    window.showMinimized();
    // Delivers the visibility change before the phase is checked.
    QCoreApplication::processEvents();
    ASSERT_EQ(window.visibility(), QWindow::Minimized);
    EXPECT_EQ(phase.phase(), Phase::background);
    EXPECT_EQ(emitted, QList<Phase>{Phase::background});
}

}  // namespace
