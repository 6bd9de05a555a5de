/*
 * Provides FilterType's names and case lists from tables indexed by the case's raw value. Each row
 * of kNames gives the registry name of the filter that implements a case, and the localisation key
 * of its label. Several cases share one filter, such as CIMotionBlur or CIColorControls, and
 * differ only in the parameters setFilterParameters sets. Only the display key tells those cases
 * apart.
 */
#include "FilterType.h"

#include "foundation/LocalizedStrings.h"

namespace qv {

namespace {

struct Names {
    const char* filter;
    const char* displayKey;
};

// Rows must stay in the same order as the Case enumerators, because every lookup indexes by case_
// directly, without a check.
constexpr std::array<Names, FilterType::kCount> kNames{{
    {"CIPixellate", "CIPixellate"},
    {"CICrystallize", "CICrystallize"},
    {"CIHexagonalPixellate", "CIHexagonalPixellate"},
    {"CIPointillize", "CIPointillize"},
    {"TriangleFilter", "TriangleFilter"},
    {"CIGaussianBlur", "CIGaussianBlur"},
    {"CIMotionBlur", "CIMotionBlur"},
    {"CIMotionBlur", "CIMotionBlurVertical"},
    {"CIMotionBlur", "CIMotionBlurDiagonal"},
    {"CIMorphologyMaximum", "CIMorphologyMaximum"},
    {"CIBloom", "CIBloom"},
    {"CIGloom", "CIGloom"},
    {"CIZoomBlur", "CIZoomBlur"},
    {"CILineOverlay", "CILineOverlay"},
    {"CIUnsharpMask", "CIUnsharpMask"},
    {"CIEdges", "CIEdges"},
    {"CIEdgeWork", "CIEdgeWork"},
    {"CIColorPosterize", "CIColorPosterize"},
    {"CIColorControls", "CIColorControls"},
    {"CIColorControls", "MonoFilter"},
    {"CIColorControls", "CIColorControls_brightnes"},
    {"CIColorControls", "CIColorControls_contrast"},
    {"CISepiaTone", "CISepiaTone"},
}};

}  // namespace

std::string FilterType::ciFilterName() const { return kNames[case_].filter; }

std::string FilterType::displayNameKey() const { return kNames[case_].displayKey; }

QString FilterType::displayName() const {
    return foundation::localizedString(QString::fromLatin1(kNames[case_].displayKey));
}

const std::array<FilterType, FilterType::kCount>& FilterType::allCases() {
    // Built on the first call. The loop overwrites every entry with FilterType(Case(i)), so the
    // list follows Case order.
    static const std::array<FilterType, kCount> cases = [] {
        std::array<FilterType, kCount> a{pixellate, pixellate, pixellate, pixellate, pixellate,
                                         pixellate, pixellate, pixellate, pixellate, pixellate,
                                         pixellate, pixellate, pixellate, pixellate, pixellate,
                                         pixellate, pixellate, pixellate, pixellate, pixellate,
                                         pixellate, pixellate, pixellate};
        for (int i = 0; i < kCount; ++i) a[i] = FilterType(Case(i));
        return a;
    }();
    return cases;
}

const std::array<FilterType, 17>& FilterType::offeredFilters() {
    // The order shown to the user, which differs from Case order. bloom, gloom, lineOverlay,
    // unsharpMask, brightnes and contrast are not offered.
    static const std::array<FilterType, 17> offered{
        pixellate, triangle,           gaussianBlur, morphologyMaximumBlur, mono,
        motionBlur, motionBlurDiagonal, motionBlurVertical, zoomBlur,       crystallize,
        hexagonalPixellate, edges,     edgeWork,     pointillize,           colorControls,
        sepia,     posterize};
    return offered;
}

}  // namespace qv
