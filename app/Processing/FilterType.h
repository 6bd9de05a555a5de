// How the subject is hidden: 23 filters, each with the name its image filter is made by and the
// localisation key of its title.
#pragma once

#include <QString>

#include <array>
#include <optional>
#include <string>

namespace qv {

class FilterType {
public:
    enum Case : int {
        pixellate,
        crystallize,
        hexagonalPixellate,
        pointillize,
        triangle,
        gaussianBlur,
        motionBlur,
        motionBlurVertical,
        motionBlurDiagonal,
        morphologyMaximumBlur,
        bloom,
        gloom,
        zoomBlur,
        lineOverlay,
        unsharpMask,
        edges,
        edgeWork,
        posterize,
        colorControls,
        mono,
        brightnes,
        contrast,
        sepia,
    };
    static constexpr int kCount = 23;

    constexpr FilterType(Case c) : case_(c) {}
    // Nothing for values outside 0...22.
    static constexpr std::optional<FilterType> init(long long rawValue) {
        if (rawValue < pixellate || rawValue > sepia) return std::nullopt;
        return FilterType(Case(rawValue));
    }

    constexpr int rawValue() const { return case_; }
    constexpr operator Case() const { return case_; }

    // The name the image filter is created by.
    std::string ciFilterName() const;
    // The key of the title; equal to ciFilterName except where several cases share one filter.
    std::string displayNameKey() const;
    // The title, looked up in the string table.
    QString displayName() const;

    static const std::array<FilterType, kCount>& allCases();
    // The 17 filters of the edit screen, in their order there.
    static const std::array<FilterType, 17>& offeredFilters();

private:
    Case case_;
};

}  // namespace qv
