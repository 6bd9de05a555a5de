// The alert description: identity by case alone, texts shown as given, buttons by case.
#include <gtest/gtest.h>

#include "AlertTypes.h"

using qv::AlertButton;
using qv::AlertTypes;

TEST(AlertTypesTest, IdentityTextsAndButtonsByCase) {
    int tapped = 0;
    const AlertButton ok{"Fine", AlertButton::Style::normal, [&] { tapped += 1; }};
    const AlertButton cancel{"Cancel", AlertButton::Style::cancel, [&] { tapped += 10; }};
    struct Case {
        AlertTypes alert;
        const char* id;
        std::optional<QString> message;
        std::vector<QString> buttonLabels;  // none: the platform's own OK
    };
    const Case cases[] = {
        {AlertTypes::defaultButton("Error"), "ok", std::nullopt, {}},
        {AlertTypes::defaultButton("Error", QString("Failed to extract video frame")), "ok",
         QString("Failed to extract video frame"), {}},
        // A text that equals a localisation key stays that key's characters.
        {AlertTypes::defaultButton("ExportError", QString("FailedToOpenMail")), "ok", QString("FailedToOpenMail"), {}},
        {AlertTypes::singleButton("T", std::nullopt, ok), "singleButton", std::nullopt, {"Fine"}},
        {AlertTypes::twoButton("T", QString("M"), ok, cancel), "twoButton", QString("M"), {"Fine", "Cancel"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(c.alert.id(), c.id);
        const qv::PlatformAlert shown = c.alert.alert();
        EXPECT_EQ(shown.title, c.alert.title());
        EXPECT_EQ(shown.message, c.message);
        std::vector<QString> labels;
        for (const auto& b : shown.buttons) labels.push_back(b.label);
        EXPECT_EQ(labels, c.buttonLabels);
    }
    // The stored buttons keep their actions, in order.
    for (const auto& b : cases[4].alert.alert().buttons) b.action();
    EXPECT_EQ(tapped, 11);
    // Two alerts of one case share their identity whatever their texts.
    EXPECT_EQ(AlertTypes::defaultButton("a", QString("b")).id(), AlertTypes::defaultButton("c").id());
}

TEST(AlertTypesTest, TappingRunsOnlyTheButtonAtTheIndex) {
    std::vector<int> runs;
    const AlertButton first{"First", AlertButton::Style::normal, [&] { runs.push_back(0); }};
    const AlertButton second{"Second", AlertButton::Style::cancel, [&] { runs.push_back(1); }};
    const AlertButton silent{"Silent", AlertButton::Style::normal, {}};
    const AlertTypes two = AlertTypes::twoButton("T", std::nullopt, first, second);
    for (int index : {1, 0, -1, 2}) two.tapButton(index);
    EXPECT_EQ(runs, (std::vector<int>{1, 0}));
    // The platform's own OK and a button without an action run nothing.
    AlertTypes::defaultButton("T").tapButton(0);
    AlertTypes::singleButton("T", std::nullopt, silent).tapButton(0);
    EXPECT_EQ(runs.size(), 2u);
}
