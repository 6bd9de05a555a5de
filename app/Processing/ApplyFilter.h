// Turns one frame into its obscured version: the chosen filter with parameters scaled to the
// frame's size, so that one slider position hides about as much on any video.
#pragma once

#include "FilterType.h"
#include "imaging/Filter.h"
#include "imaging/Image.h"

namespace qv {

// The filter's output for `image` clamped to its extent (so usually unbounded; callers crop), or a
// null image when the filter can't be made. Callable from any thread.
imaging::Image applyFilter(const imaging::Image& image, FilterType filterType, float intensity,
                           double width, double height);

// The constants in which frames and previews differ.
struct FilterScaling {
    float triangleRadiusFactor;
    float zoomAmountFactor;
};
inline constexpr FilterScaling kFrameScaling{0.2f, 30.0f};
inline constexpr FilterScaling kPreviewScaling{0.1f, 20.0f};

// Sets the parameters of `filterType` on `filter` from the intensity and the size, in single
// precision as the table is written; every other input keeps the value of a new filter.
void setFilterParameters(imaging::Filter& filter, FilterType filterType, float intensity,
                         double width, double height, const FilterScaling& scaling);

}  // namespace qv
