// A displayable picture: a bitmap with the scale (pixels per point) and orientation it is shown
// with.
#pragma once

#include <memory>

#include "imaging/Bitmap.h"

namespace imaging {

enum class ImageOrientation { up, down, left, right, upMirrored, downMirrored, leftMirrored, rightMirrored };

struct DisplayImage {
    std::shared_ptr<const Bitmap> bitmap;
    double scale = 1.0;
    ImageOrientation orientation = ImageOrientation::up;

    bool isNull() const { return !bitmap || bitmap->isEmpty(); }
    // Size in points.
    double width() const { return bitmap ? bitmap->width / scale : 0; }
    double height() const { return bitmap ? bitmap->height / scale : 0; }
};

}  // namespace imaging
