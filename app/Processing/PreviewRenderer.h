// The small previews of the first frame under each filter.
#pragma once

#include <optional>

#include "FilterType.h"
#include "imaging/Context.h"
#include "imaging/DisplayImage.h"
#include "imaging/Image.h"

namespace qv {

// One filter applied to the thumbnail `image` and rendered over its extent; the parameters come
// from intensity, width and height like a frame's, with the preview's own triangle and zoom
// constants. Nothing when the filter can't be made, gives no output or doesn't render.
std::optional<imaging::DisplayImage> applyPreviewFilter(FilterType filterType,
                                                        const imaging::Image& image,
                                                        const imaging::DisplayImage& sourceImage,
                                                        imaging::Context& context, float intensity,
                                                        double width, double height);

// A new image of exactly targetWidth x targetHeight points at scale 1 that `image` fills, centred,
// with what overflows cut off equally on both ends. An empty target or image gives a null image.
imaging::DisplayImage resizedAspectFill(const imaging::DisplayImage& image, double targetWidth,
                                        double targetHeight);

}  // namespace qv
