/*
 * Maps a FilterType and a slider intensity onto concrete filter parameters and runs that filter on
 * one frame. applyFilter creates the filter by its registry name, sets the clamped input image,
 * and then sets the parameters using the frame constants. setFilterParameters takes the
 * FilterScaling as an argument, so previews can pass kPreviewScaling through the same table. Most
 * sizes scale with the frame's shorter side, so one intensity obscures a similar share of any
 * frame.
 */
#include "ApplyFilter.h"

namespace qv {

using imaging::kInputAngleKey;
using imaging::kInputCenterKey;
using imaging::kInputIntensityKey;
using imaging::kInputRadiusKey;
using imaging::kInputScaleKey;

void setFilterParameters(imaging::Filter& f, FilterType filterType, float a, double width,
                         double height, const FilterScaling& scaling) {
    // m is the shorter side. For a 1920×1080 frame at intensity 0.5, pixellate gets the scale 1080
    // × 0.5 × 0.1 = 54.
    const float m = float(height < width ? height : width);
    // The centre of the frame in its own coordinates.
    const imaging::Vector centre(width * 0.5, height * 0.5);
    switch (filterType) {
        case FilterType::pixellate:
        case FilterType::hexagonalPixellate:
            f.setValue(kInputScaleKey, m * a * 0.1f);
            f.setValue(kInputCenterKey, centre);
            break;
        case FilterType::crystallize:
        case FilterType::pointillize:
            f.setValue(kInputRadiusKey, m * a * 0.08f);
            f.setValue(kInputCenterKey, centre);
            break;
        case FilterType::triangle:
            // The factor comes from the scaling: frames use 0.2 and previews 0.1, so a 1080 × 1920
            // frame at 0.5 gets 1080 × 0.5 × 0.2 = 108.
            f.setValue(kInputRadiusKey, m * a * scaling.triangleRadiusFactor);
            break;
        case FilterType::gaussianBlur:
            f.setValue(kInputRadiusKey, m * a * 0.07f);
            break;
        case FilterType::motionBlur:
            f.setValue(kInputRadiusKey, m * a * 0.15f);
            break;
        case FilterType::motionBlurVertical:
            f.setValue(kInputRadiusKey, m * a * 0.15f);
            f.setValue(kInputAngleKey, 1.5707963267948966);
            break;
        case FilterType::motionBlurDiagonal:
            f.setValue(kInputRadiusKey, m * a * 0.15f);
            f.setValue(kInputAngleKey, 0.7853981633974483);
            break;
        case FilterType::morphologyMaximumBlur:
            f.setValue(kInputRadiusKey, m * a * 0.05f);
            break;
        case FilterType::bloom:
            f.setValue(kInputRadiusKey, m * a * 0.15f);
            f.setValue(kInputIntensityKey, a);
            break;
        case FilterType::gloom:
            f.setValue(kInputRadiusKey, m * a * 0.05f);
            f.setValue(kInputIntensityKey, 2.0f * a);
            break;
        case FilterType::zoomBlur:
            // The amount does not depend on the size: intensity 0.5 gives 15 for frames and 10 for
            // previews.
            f.setValue("inputAmount", a * scaling.zoomAmountFactor);
            f.setValue(kInputCenterKey, centre);
            break;
        case FilterType::lineOverlay:
            // The threshold falls as the intensity rises: 0 gives 0.9 and 1 gives 0.
            f.setValue("inputThreshold", (1.0f - a) * 0.9f);
            break;
        case FilterType::unsharpMask:
            // The radius depends only on the size (1080 × 0.02 = 21.6), while the intensity drives
            // the amount; intensity 1 gives 3.
            f.setValue(kInputRadiusKey, m * 0.02f);
            f.setValue(kInputIntensityKey, a * 3.0f);
            break;
        case FilterType::edges:
            f.setValue(kInputIntensityKey, m * a * 0.5f);
            break;
        case FilterType::edgeWork:
            f.setValue(kInputRadiusKey, m * a * 0.007f);
            break;
        case FilterType::posterize:
            // The levels run from 2 at intensity 0 to 32 at intensity 1.
            f.setValue("inputLevels", a * 30.0f + 2.0f);
            break;
        case FilterType::colorControls:
            f.setValue("inputSaturation", a * 4.0f);
            break;
        case FilterType::mono:
            // The saturation is set as a 64-bit integer 0. The brightness is (a − 0.3) × 0.5,
            // which is −0.15 at 0 and 0.35 at 1.
            f.setValue("inputSaturation", std::int64_t(0));
            f.setValue("inputBrightness", (a - 0.3f) * 0.5f);
            break;
        case FilterType::brightnes:
            f.setValue("inputBrightness", a * 0.7f);
            break;
        case FilterType::contrast:
            f.setValue("inputContrast", 2.0f * a);
            break;
        case FilterType::sepia:
            f.setValue(kInputIntensityKey, a * 1.2f);
            break;
    }
}

imaging::Image applyFilter(const imaging::Image& image, FilterType filterType, float intensity,
                           double width, double height) {
    const auto filter = imaging::Filter::make(filterType.ciFilterName());
    // Returns before any input or parameter is set.
    if (!filter) return {};
    filter->setValue(imaging::kInputImageKey, image.clampedToExtent());
    // The parameters are set after the input image, with the frame constants.
    setFilterParameters(*filter, filterType, intensity, width, height, kFrameScaling);
    return filter->outputImage();
}

}  // namespace qv
