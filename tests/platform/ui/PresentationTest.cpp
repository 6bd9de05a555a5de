/*
 * Tests of the free functions present and dismiss and of the presentation observers, on view
 * controllers built by named. The fixture registers an observer in SetUp that records each
 * notification as "+name" when a controller is shown and "-name" when it is removed, and removes
 * it by token in TearDown. The cases cover when present refuses, the two links it makes (a shared
 * presented pointer forward and a weak presenting pointer back), dismissal of everything above a
 * controller, topmost first, how long a dismissed controller lives, and a presenter that goes
 * away.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ui/Application.h"

using namespace ui;

namespace {

std::shared_ptr<ViewController> named(const std::string& name) {
    auto vc = std::make_shared<ViewController>();
    vc->name = name;
    return vc;
}

// Records what the presentation observers hear, as "+name" and "-name".
class PresentationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        token_ =
            addPresentationObserver([this](const std::shared_ptr<ViewController>& vc, bool shown) {
                // Reads the name at notification time, so the controller must still be alive when
                // observers are called.
                events_.push_back((shown ? "+" : "-") + vc->name);
            });
    }
    void TearDown() override { removePresentationObserver(token_); }

    int token_ = 0;
    std::vector<std::string> events_;
};

TEST_F(PresentationTest, PresentLinksBothWaysAndIsRefusedWhileSomethingIsPresented) {
    auto root = named("root");
    auto sheet = named("sheet");
    ASSERT_TRUE(present(*root, sheet));
    EXPECT_EQ(root->presented, sheet);
    EXPECT_EQ(sheet->presenting.lock().get(), root.get());

    auto ad = named("ad");
    EXPECT_FALSE(present(*root, ad));      // root already presents
    EXPECT_FALSE(present(*sheet, sheet));  // itself
    EXPECT_FALSE(present(*ad, sheet));     // already presented elsewhere
    EXPECT_FALSE(present(*ad, nullptr));
    EXPECT_EQ(root->presented, sheet);
    EXPECT_EQ(ad->presented, nullptr);
    EXPECT_TRUE(ad->presenting.expired());

    // Only the two accepted presentations were heard; refused calls send no notification.
    EXPECT_TRUE(present(*sheet, ad));  // from the top of the chain it works
    EXPECT_EQ(events_, (std::vector<std::string>{"+sheet", "+ad"}));
}

TEST_F(PresentationTest, DismissTakesWhatItPresentsAlongTopmostFirst) {
    auto root = named("root");
    auto a = named("A");
    auto b = named("B");
    auto c = named("C");
    ASSERT_TRUE(present(*root, a));
    ASSERT_TRUE(present(*a, b));
    ASSERT_TRUE(present(*b, c));
    events_.clear();

    // Dismissing B also removes what B presents: C is removed before B, both links above A are
    // cleared, and root keeps A.
    dismiss(*b);
    EXPECT_EQ(events_, (std::vector<std::string>{"-C", "-B"}));
    EXPECT_EQ(a->presented, nullptr);
    EXPECT_EQ(b->presented, nullptr);
    EXPECT_TRUE(b->presenting.expired());
    EXPECT_TRUE(c->presenting.expired());
    EXPECT_EQ(root->presented, a);

    EXPECT_TRUE(present(*a, b));  // presentable again once dismissed
}

TEST_F(PresentationTest, DismissingAControllerThatPresentsNothingAndIsNotPresentedChangesNothing) {
    auto alone = named("alone");
    dismiss(*alone);
    EXPECT_TRUE(events_.empty());
}

TEST_F(PresentationTest, DismissKeepsTheControllerAliveUntilObserversHaveSeenIt) {
    auto root = named("root");
    // root->presented is the only reference to the new controller, so nothing else keeps it alive
    // after dismissal.
    ASSERT_TRUE(present(*root, named("only held by root")));
    std::weak_ptr<ViewController> watched = root->presented;
    bool aliveWhenTold = false;
    const int token =
        addPresentationObserver([&](const std::shared_ptr<ViewController>& vc, bool shown) {
            // True only if, during the removal notification, the controller is still the same live
            // object with its name intact.
            aliveWhenTold = !shown && vc == watched.lock() && vc->name == "only held by root";
        });
    dismiss(*root->presented);
    removePresentationObserver(token);
    EXPECT_TRUE(aliveWhenTold);
    EXPECT_TRUE(watched.expired());  // and released after
}

TEST_F(PresentationTest, APresenterThatGoesAwayIsForgottenByWhatItPresented) {
    auto sheet = named("sheet");
    {
        auto root = named("root");
        ASSERT_TRUE(present(*root, sheet));
    }
    EXPECT_TRUE(sheet->presenting.expired());
    auto other = named("other");
    // An expired back link no longer counts as being presented, so another controller may present
    // sheet.
    EXPECT_TRUE(present(*other, sheet));
}

TEST_F(PresentationTest, RemovedObserversHearNothing) {
    // With the fixture's observer gone, nothing records events for the rest of the test.
    removePresentationObserver(token_);
    auto root = named("root");
    present(*root, named("x"));
    dismiss(*root->presented);
    EXPECT_TRUE(events_.empty());
}

}  // namespace
