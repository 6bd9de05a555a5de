// What is hidden in each frame. The case names double as localisation keys.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace qv {

class BlurTargetType {
public:
    enum Case : int { face, eyes, mouth, bodyAll, textFast, textAccurate, all };

    constexpr BlurTargetType(Case c) : case_(c) {}
    // Nothing for values outside 0...6.
    static constexpr std::optional<BlurTargetType> init(long long rawValue) {
        if (rawValue < face || rawValue > all) return std::nullopt;
        return BlurTargetType(Case(rawValue));
    }

    constexpr int rawValue() const { return case_; }
    constexpr Case value() const { return case_; }
    constexpr operator Case() const { return case_; }
    // The localisation key of the subject's label: the case name.
    constexpr std::string_view localizationKey() const {
        constexpr std::array<std::string_view, 7> keys{"face",     "eyes",         "mouth", "bodyAll",
                                                       "textFast", "textAccurate", "all"};
        return keys[case_];
    }
    static constexpr std::array<BlurTargetType, 7> allCases() {
        return {face, eyes, mouth, bodyAll, textFast, textAccurate, all};
    }

private:
    Case case_;
};

}  // namespace qv
