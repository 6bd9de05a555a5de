/*
 * Tests cropping an image to a filled square and rendering filter previews over the result. A
 * synthetic ramp stores each pixel's source position in its red and green channels, so after
 * resizedAspectFill a test can read which source column or row landed at an output pixel. The
 * resized thumbnail then feeds applyPreviewFilter, whose output is checked for size, kept scale
 * and orientation, cell uniformity and opacity.
 */
#include <gtest/gtest.h>

#include "ImagingTestSupport.h"
#include "PreviewRenderer.h"

using namespace qv;
using imaging::Bitmap;
using imaging::DisplayImage;

namespace {

// Each column's red channel tells its source column (x / 8), green its row band (y / 8).
DisplayImage ramp(int w, int h) {
    // Widths up to 2047 keep x / 8 within a byte; the 1920-wide ramps below reach 239.
    auto b = std::make_shared<Bitmap>(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            auto* p = b->at(x, y);
            p[0] = std::uint8_t(x / 8), p[1] = std::uint8_t(y / 8), p[2] = 0, p[3] = 255;
        }
    // Scale 1 and upright orientation give the resize tests an unscaled, unrotated source.
    return {b, 1.0, imaging::ImageOrientation::up};
}

}  // namespace

TEST(ResizedAspectFill, CutsTheOverflowEquallyOnBothEnds) {
    // Landscape: s = 1/6, drawn 320 x 180 from x = -70; portrait: 180 x 320 from y = -70.
    const DisplayImage wide = resizedAspectFill(ramp(1920, 1080), 180, 180);
    ASSERT_EQ(wide.bitmap->width, 180);
    ASSERT_EQ(wide.bitmap->height, 180);
    EXPECT_EQ(wide.scale, 1.0);
    // Output column 0 is drawn column 70, so source column 70 * 6 = 420, whose red is 420 / 8 =
    // 52; the tolerance of 1 absorbs resampling.
    EXPECT_NEAR(wide.bitmap->at(0, 90)[0], 70 * 6 / 8, 1);
    // Column 179 is drawn column 249, source column about 1494, red 186 or 187, within 1 of (250 *
    // 6) / 8 = 187.
    EXPECT_NEAR(wide.bitmap->at(179, 90)[0], (250 * 6) / 8, 1);
    EXPECT_NEAR(wide.bitmap->at(90, 0)[1], 0, 1);

    const DisplayImage tall = resizedAspectFill(ramp(1080, 1920), 180, 180);
    // The portrait case works the same way in y: row 0 is drawn row 70, green 52, and column 0
    // shows source column 0.
    EXPECT_NEAR(tall.bitmap->at(90, 0)[1], 70 * 6 / 8, 1);
    EXPECT_NEAR(tall.bitmap->at(0, 90)[0], 0, 1);

    // A zero target size or an image without a bitmap gives a null image instead of a bitmap.
    EXPECT_TRUE(resizedAspectFill(ramp(10, 10), 0, 180).isNull());
    EXPECT_TRUE(resizedAspectFill(DisplayImage{}, 180, 180).isNull());
}

TEST(ApplyPreviewFilter, RendersOverTheThumbnailAndKeepsScaleAndOrientation) {
    imaging::Context context(2);
    const DisplayImage thumb = resizedAspectFill(ramp(360, 360), 180, 180);
    DisplayImage source = thumb;
    source.scale = 2.0;
    source.orientation = imaging::ImageOrientation::left;
    const auto image = imaging::Image::fromBitmap(thumb.bitmap);
    // The pixels come from image, while the scale and orientation of the result come from source,
    // which is why source was changed above.
    const auto preview =
        applyPreviewFilter(FilterType::pixellate, image, source, context, 1.0f, 540, 540);
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->bitmap->width, 180);
    EXPECT_EQ(preview->scale, 2.0);
    EXPECT_EQ(preview->orientation, imaging::ImageOrientation::left);
    // 54-pixel cells: neighbours within a cell agree.
    EXPECT_EQ(preview->bitmap->at(95, 95)[0], preview->bitmap->at(100, 100)[0]);
    // The triangle filter is not registered in this binary: nothing.
    EXPECT_FALSE(applyPreviewFilter(FilterType::triangle, image, source, context, 1.0f, 540, 540));
}

TEST(ApplyPreviewFilter, EdgeWorkPreviewIsOpaque) {
    imaging::Context context(2);
    const DisplayImage thumb = resizedAspectFill(ramp(360, 360), 180, 180);
    const auto preview = applyPreviewFilter(FilterType::edgeWork, imaging::Image::fromBitmap(thumb.bitmap),
                                            thumb, context, 0.3f, 540, 540);
    ASSERT_TRUE(preview);
    // Samples every seventh pixel in both directions; ASSERT stops at the first pixel that is not
    // opaque and prints its position.
    for (int y = 0; y < 180; y += 7)
        for (int x = 0; x < 180; x += 7) ASSERT_EQ(preview->bitmap->at(x, y)[3], 255) << x << "," << y;
}
