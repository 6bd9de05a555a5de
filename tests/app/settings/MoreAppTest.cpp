// The other applications: six cases by raw value, each with its own picture, description and page.
#include <gtest/gtest.h>

#include <QSet>
#include <climits>

#include "MoreApp.h"
#include "foundation/LocalizedStrings.h"

namespace {

using qv::MoreApp;

TEST(MoreApp, SixCasesInRawValueOrder) {
    const auto& cases = MoreApp::allCases();
    // There are exactly six cases; both raw value and id equal the position in allCases.
    ASSERT_EQ(cases.size(), 6u);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(cases[i].rawValue(), int(i));
        EXPECT_EQ(cases[i].id(), int(i));
    }
    // The same case equals itself, and neighbouring cases differ.
    EXPECT_EQ(cases[2], cases[2]);
    EXPECT_FALSE(cases[2] == cases[3]);
}

TEST(MoreApp, FromRawValueGivesTheCaseOrNone) {
    for (int raw : {0, 1, 2, 3, 4, 5}) {
        const auto app = MoreApp::fromRawValue(raw);
        ASSERT_TRUE(app.has_value()) << raw;
        EXPECT_EQ(app->rawValue(), raw);
        // fromRawValue returns the same case that allCases holds at that index.
        EXPECT_EQ(*app, MoreApp::allCases()[std::size_t(raw)]);
    }
    // Values just past each end and the int extremes all give no case.
    for (int raw : {6, -1, 7, 100, INT_MIN, INT_MAX}) {
        EXPECT_FALSE(MoreApp::fromRawValue(raw).has_value()) << raw;
    }
}

TEST(MoreApp, EachCaseHasItsOwnPictureDescriptionAndPage) {
    QSet<QString> names, images, keys, storeIds;
    for (const MoreApp& app : MoreApp::allCases()) {
        const QString tag = QString::number(app.rawValue());
        EXPECT_FALSE(app.name().isEmpty()) << tag.toStdString();
        EXPECT_FALSE(app.storeId().isEmpty()) << tag.toStdString();
        // The picture is loaded from imageResource, which the failure message prints.
        const QImage picture = app.image();
        EXPECT_FALSE(picture.isNull()) << app.imageResource().toStdString();
        names << app.name();
        images << app.imageResource();
        keys << app.descriptionKey();
        storeIds << app.storeId();
    }
    // Sets drop duplicates, so a size of six means no two apps share a name, picture, description
    // key or store identifier.
    EXPECT_EQ(names.size(), 6);
    EXPECT_EQ(images.size(), 6);
    EXPECT_EQ(keys.size(), 6);
    EXPECT_EQ(storeIds.size(), 6);
}

TEST(MoreApp, DescriptionsAreTranslatedInEveryLanguage) {
    for (const char* language : {"en", "ja"}) {
        ASSERT_TRUE(foundation::loadLocalizedStrings(language));
        QSet<QString> texts;
        for (const MoreApp& app : MoreApp::allCases()) {
            const QString text = app.appDescription();
            // A key without a translation would show as the key.
            EXPECT_NE(text, app.descriptionKey()) << language << " " << app.rawValue();
            // Each description begins with its app's name.
            EXPECT_TRUE(text.startsWith(app.name())) << text.toStdString();
            texts << text;
        }
        // Descriptions must also differ between apps within one language.
        EXPECT_EQ(texts.size(), 6) << language;
    }
    // The two languages differ.
    ASSERT_TRUE(foundation::loadLocalizedStrings("ja"));
    const QString japanese = MoreApp::allCases()[0].appDescription();
    // English is loaded last, leaving the table as the other tests expect it.
    ASSERT_TRUE(foundation::loadLocalizedStrings("en"));
    EXPECT_NE(japanese, MoreApp::allCases()[0].appDescription());
}

}  // namespace
