#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "foundation/DateFormatter.h"
#include "ui/StoreReview.h"

using namespace ui;

namespace {

std::shared_ptr<Scene> windowScene(ActivationState state = ActivationState::foregroundActive,
                                   bool isWindowScene = true) {
    auto scene = std::make_shared<Scene>();
    scene->activationState = state;
    scene->isWindowScene = isWindowScene;
    return scene;
}

// A store in a fresh file, a fixed clock and a prompt counter for one test.
class StoreReviewTest : public ::testing::Test {
  protected:
    void SetUp() override {
        StoreReview::setStoreFilePath(storePath());
        token_ = StoreReview::addPromptObserver([this] { ++prompts_; });
    }
    void TearDown() override {
        StoreReview::removePromptObserver(token_);
        StoreReview::setStoreFilePath({});
        foundation::setCurrentDateForTesting(std::nullopt);
    }
    QString storePath() const { return dir_.filePath("review.ini"); }
    // Asks at day `day` after the start; true when a prompt was shown.
    bool askOnDay(double day) {
        foundation::setCurrentDateForTesting(start_.addMSecs(qint64(day * 86400000.0)));
        const int before = prompts_;
        StoreReview::requestReview(windowScene());
        return prompts_ > before;
    }

    QTemporaryDir dir_;
    QDateTime start_{QDate(2024, 3, 5), QTime(14, 7, 9)};
    int token_ = 0;
    int prompts_ = 0;
};

TEST_F(StoreReviewTest, AtMostThreePromptsInAnyYearAcrossAReloadOfTheStore) {
    EXPECT_TRUE(askOnDay(0));
    EXPECT_TRUE(askOnDay(10));
    EXPECT_TRUE(askOnDay(20));
    EXPECT_FALSE(askOnDay(21));

    // The count lives in the file: another file starts afresh, the first one still holds three.
    StoreReview::setStoreFilePath(dir_.filePath("other.ini"));
    EXPECT_TRUE(askOnDay(22));
    StoreReview::setStoreFilePath(storePath());
    EXPECT_FALSE(askOnDay(300));
    EXPECT_FALSE(askOnDay(364.9));

    EXPECT_TRUE(askOnDay(365));  // the first prompt is a year old now
    EXPECT_FALSE(askOnDay(366));
    EXPECT_TRUE(askOnDay(375.5));
    EXPECT_TRUE(askOnDay(800));
}

TEST_F(StoreReviewTest, OnlyAForegroundActiveWindowSceneShowsAPromptButEveryRequestCounts) {
    const int requestsBefore = StoreReview::requestCount();
    StoreReview::requestReview(nullptr);
    StoreReview::requestReview(windowScene(ActivationState::foregroundActive, false));
    StoreReview::requestReview(windowScene(ActivationState::background));
    StoreReview::requestReview(windowScene(ActivationState::foregroundInactive));
    EXPECT_EQ(prompts_, 0);
    StoreReview::requestReview(windowScene());
    EXPECT_EQ(prompts_, 1);
    EXPECT_EQ(StoreReview::requestCount(), requestsBefore + 5);

    // Refused requests used no slot: two more prompts are still allowed.
    EXPECT_TRUE(askOnDay(1));
    EXPECT_TRUE(askOnDay(2));
    EXPECT_FALSE(askOnDay(3));
}

TEST_F(StoreReviewTest, AClockSetBackDoesNotFreeSlots) {
    EXPECT_TRUE(askOnDay(100));
    EXPECT_TRUE(askOnDay(101));
    EXPECT_TRUE(askOnDay(102));
    EXPECT_FALSE(askOnDay(-400));
}

}  // namespace
