/*
 * Checks the raw-value enums for blur targets and filters. Building one from an integer succeeds
 * only inside the accepted range, and allCases lists cases in raw-value order. Each filter maps to
 * an image-filter name and a localization key. The offered list fixes which filters the screen
 * shows and in what order. The last test switches the global string table between languages, so it
 * ends by loading English again for the tests that follow.
 */
#include <gtest/gtest.h>

#include <set>

#include "BlurTargetType.h"
#include "FilterType.h"
#include "foundation/LocalizedStrings.h"

using qv::BlurTargetType;
using qv::FilterType;

TEST(BlurTargetType, RawValuesAndKeys) {
    EXPECT_EQ(BlurTargetType::init(3)->value(), BlurTargetType::bodyAll);
    EXPECT_EQ(BlurTargetType::init(6)->localizationKey(), "all");
    // 1 << 40 has zero low 32 bits, so a value narrowed to int would read as case 0; it must be
    // rejected instead.
    for (long long bad : {7LL, -1LL, 1LL << 40}) EXPECT_FALSE(BlurTargetType::init(bad)) << bad;
    int i = 0;
    // Raw values start at 0 and have no gaps, each one matching its position in allCases.
    for (auto t : BlurTargetType::allCases()) EXPECT_EQ(t.rawValue(), i++);
}

TEST(FilterType, RawValuesNamesAndTitles) {
    EXPECT_FALSE(FilterType::init(23));
    EXPECT_FALSE(FilterType::init(-1));
    // 22 is accepted and 23 is the first value above it that is rejected.
    ASSERT_TRUE(FilterType::init(22));
    EXPECT_EQ(FilterType::init(22)->ciFilterName(), "CISepiaTone");
    int i = 0;
    for (auto f : FilterType::allCases()) EXPECT_EQ(f.rawValue(), i++);

    // Cases that share one image filter keep titles of their own.
    struct Row {
        FilterType type;
        const char* filter;
        const char* key;
    };
    // Several cases share one image filter and differ only by key, so the key, not the filter
    // name, is what tells them apart.
    const Row rows[] = {
        {FilterType::motionBlur, "CIMotionBlur", "CIMotionBlur"},
        {FilterType::motionBlurVertical, "CIMotionBlur", "CIMotionBlurVertical"},
        {FilterType::motionBlurDiagonal, "CIMotionBlur", "CIMotionBlurDiagonal"},
        {FilterType::colorControls, "CIColorControls", "CIColorControls"},
        {FilterType::mono, "CIColorControls", "MonoFilter"},
        {FilterType::brightnes, "CIColorControls", "CIColorControls_brightnes"},
        {FilterType::contrast, "CIColorControls", "CIColorControls_contrast"},
        {FilterType::triangle, "TriangleFilter", "TriangleFilter"},
        {FilterType::posterize, "CIColorPosterize", "CIColorPosterize"},
    };
    std::set<QString> titles;
    for (const auto& r : rows) {
        EXPECT_EQ(r.type.ciFilterName(), r.filter);
        EXPECT_EQ(r.type.displayNameKey(), r.key);
        titles.insert(r.type.displayName());
    }
    // The set merges equal titles, so its size equals the row count only if all nine titles
    // differ.
    EXPECT_EQ(titles.size(), std::size(rows));
}

TEST(FilterType, OfferedFiltersInScreenOrder) {
    const auto& offered = FilterType::offeredFilters();
    std::set<int> seen;
    for (auto f : offered) seen.insert(f.rawValue());
    // This counts distinct raw values: 17 different filters are offered.
    EXPECT_EQ(seen.size(), 17u);
    EXPECT_EQ(offered.front().rawValue(), FilterType::pixellate);
    EXPECT_EQ(offered[1].rawValue(), FilterType::triangle);
    EXPECT_EQ(offered.back().rawValue(), FilterType::posterize);
    // These cases exist but are left out of the screen's list.
    for (auto hidden : {FilterType::bloom, FilterType::gloom, FilterType::lineOverlay,
                        FilterType::unsharpMask, FilterType::brightnes, FilterType::contrast})
        EXPECT_FALSE(seen.count(hidden)) << int(hidden);
}

TEST(LocalizedStrings, TablesAndMissingKeys) {
    ASSERT_TRUE(foundation::loadLocalizedStrings("ja"));
    EXPECT_EQ(FilterType(FilterType::pixellate).displayName(), QString::fromUtf8("モザイク"));
    ASSERT_TRUE(foundation::loadLocalizedStrings("en"));
    EXPECT_EQ(FilterType(FilterType::mono).displayName(), "Mono");
    EXPECT_EQ(foundation::localizedString("NoSuchKeyAnywhere"), "NoSuchKeyAnywhere");
    // A language without a table shows every key as itself.
    EXPECT_FALSE(foundation::loadLocalizedStrings("xx"));
    EXPECT_EQ(FilterType(FilterType::mono).displayName(), "MonoFilter");
    // Restores English for later tests; the result is not checked.
    foundation::loadLocalizedStrings("en");
}
