// The progress overlay's coordinator: show, the already-presented callback, dismissal, and the
// update on each progress change of a running export (processing × presented).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>

#include "hud/HudCoordinator.h"

namespace {

using hud::HudCoordinator;
using hud::HudOverlay;

// Builds a pie-indicator overlay reading "Processing" at the given progress. When `built` is
// non-null it is incremented once per call, so a test can count how often the coordinator ran its
// factory.
std::unique_ptr<HudOverlay> makePie(float progress, int* built = nullptr) {
    if (built) ++*built;
    auto overlay = std::make_unique<HudOverlay>();
    overlay->setText("Processing");
    overlay->setIndicator(HudOverlay::Indicator::Pie);
    overlay->setProgress(progress);
    return overlay;
}

// The spy counts presentedChanged. Its count stays at 1 through the refused second show, so the
// signal is expected only when the presented overlay actually changes.
TEST(HudCoordinator, ShowPresentsOnceAndAsksTheCallbackWhileOneIsPresented) {
    HudCoordinator coordinator;
    QSignalSpy changed(&coordinator, &HudCoordinator::presentedChanged);
    int built = 0;
    // The callback is left empty because nothing is presented yet, so there is nothing to ask
    // about.
    HudOverlay* first = coordinator.show([&] { return makePie(0.1f, &built); }, {});
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(coordinator.presented(), first);
    EXPECT_EQ(first->text(), "Processing");
    EXPECT_EQ(changed.count(), 1);

    // Answer false: the presented one stays, unchanged, and no new one is built.
    HudOverlay* asked = nullptr;
    // This factory would build a 0.9 overlay. The checks below expect it never to run, because the
    // callback refuses, so the progress stays 0.1 and built stays 1.
    coordinator.show([&] { return makePie(0.9f, &built); },
                     [&](HudOverlay& presented) {
                         asked = &presented;
                         return false;
                     });
    EXPECT_EQ(asked, first);
    EXPECT_EQ(coordinator.presented(), first);
    EXPECT_FLOAT_EQ(first->progress(), 0.1f);
    EXPECT_EQ(built, 1);
    EXPECT_EQ(changed.count(), 1);

    // Answer true: it gives way to a new one.
    HudOverlay* second =
        coordinator.show([&] { return makePie(0.5f, &built); }, [](HudOverlay&) { return true; });
    EXPECT_NE(second, first);
    EXPECT_EQ(coordinator.presented(), second);
    EXPECT_EQ(built, 2);
}

TEST(HudCoordinator, DismissTakesOnlyThePresentedOverlayOff) {
    HudCoordinator coordinator;
    HudOverlay* first = coordinator.show([] { return makePie(0.2f); }, {});
    // A QPointer goes null if the overlay object is destroyed, so the stale dismiss below runs
    // only while the first overlay still exists.
    QPointer<HudOverlay> firstGuard(first);
    first->dismiss();
    EXPECT_EQ(coordinator.presented(), nullptr);

    HudOverlay* second = coordinator.show([] { return makePie(0.3f); }, {});
    // A stale overlay (already dismissed) cannot take the new one off.
    if (firstGuard) firstGuard->dismiss();
    EXPECT_EQ(coordinator.presented(), second);
    coordinator.dismiss();
    EXPECT_EQ(coordinator.presented(), nullptr);
    coordinator.dismiss();  // none presented: nothing
    EXPECT_EQ(coordinator.presented(), nullptr);
}

// The cases cover in range, below zero, above one, NaN (expected to become 0) and the upper bound
// itself.
TEST(HudOverlay, ProgressIsClampedToZeroToOne) {
    HudOverlay overlay;
    const std::pair<float, float> cases[] = {
        {0.25f, 0.25f}, {-1.0f, 0.0f}, {1.5f, 1.0f}, {std::nanf(""), 0.0f}, {1.0f, 1.0f}};
    for (const auto& [given, expected] : cases) {
        overlay.setProgress(given);
        EXPECT_FLOAT_EQ(overlay.progress(), expected) << given;
    }
}

// One row of the processing × presented table. `built` is the expected number of factory calls
// made by followProgress alone, since the prior show uses a factory that counts nothing.
struct FollowCase {
    const char* name;
    bool processing;
    bool presentedBefore;
    bool presentedAfter;
    float progressAfter;  // of the presented overlay, when there is one
    int built;
};

class FollowProgress : public testing::TestWithParam<FollowCase> {};

TEST_P(FollowProgress, MatchesProcessingAndPresented) {
    const FollowCase& c = GetParam();
    HudCoordinator coordinator;
    int built = 0;
    HudOverlay* before = nullptr;
    if (c.presentedBefore) before = coordinator.show([] { return makePie(0.1f); }, {});

    // The 0.6 passed here is the progress that an updated or newly shown overlay must end up with.
    hud::followProgress(coordinator, c.processing, 0.6f, [&] { return makePie(0.6f, &built); });

    EXPECT_EQ(coordinator.presented() != nullptr, c.presentedAfter);
    EXPECT_EQ(built, c.built);
    if (c.presentedAfter) {
        EXPECT_FLOAT_EQ(coordinator.presented()->progress(), c.progressAfter);
        // With an overlay already presented, followProgress must update that same object, not
        // replace it.
        if (before) {
            EXPECT_EQ(coordinator.presented(), before);
        }
    }
}

// The name generator returns each case's `name` field, so every instance is reported under its row
// name.
INSTANTIATE_TEST_SUITE_P(
    Cases, FollowProgress,
    testing::Values(FollowCase{"processingPresented_updates", true, true, true, 0.6f, 0},
                    FollowCase{"processingNone_showsOne", true, false, true, 0.6f, 1},
                    FollowCase{"doneWithOne_dismisses", false, true, false, 0, 0},
                    FollowCase{"doneWithNone_nothing", false, false, false, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FollowProgress, ASaveDuringAnExportLeavesOneOverlayFollowingTheFirst) {
    HudCoordinator coordinator;
    QSignalSpy changed(&coordinator, &HudCoordinator::presentedChanged);
    int built = 0;
    auto make = [&] { return makePie(0.0f, &built); };
    hud::followProgress(coordinator, true, 0.1f, make);
    HudOverlay* overlay = coordinator.presented();
    // A second export's start is refused by the view model; progress keeps coming from the first.
    for (float p : {0.2f, 0.5f, 0.9f}) hud::followProgress(coordinator, true, p, make);
    EXPECT_EQ(coordinator.presented(), overlay);
    EXPECT_FLOAT_EQ(overlay->progress(), 0.9f);
    EXPECT_EQ(built, 1);
    hud::followProgress(coordinator, false, 1.0f, make);
    EXPECT_EQ(coordinator.presented(), nullptr);
    // Two emissions: one when the first call shows the overlay, one when the final call dismisses
    // it. The progress-only updates emit nothing.
    EXPECT_EQ(changed.count(), 2);
}

}  // namespace
