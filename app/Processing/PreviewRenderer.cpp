/*
 * Makes the filter thumbnails: applyPreviewFilter runs one filter over a thumbnail and renders it
 * into a bitmap that keeps the source's scale and orientation, while resizedAspectFill uses OpenCV
 * to scale a display image so it covers a fixed box, centred, with the overflow cut off.
 */
#include "PreviewRenderer.h"

#include <opencv2/imgproc.hpp>

#include <cmath>

#include "ApplyFilter.h"

namespace qv {

std::optional<imaging::DisplayImage> applyPreviewFilter(FilterType filterType,
                                                        const imaging::Image& image,
                                                        const imaging::DisplayImage& sourceImage,
                                                        imaging::Context& context, float intensity,
                                                        double width, double height) {
    const auto filter = imaging::Filter::make(filterType.ciFilterName());
    // The input is clamped to its extent and the output is rendered back over e, so a filter that
    // reaches past the edge samples edge pixels rather than clear ones.
    if (filter) filter->setValue(imaging::kInputImageKey, image.clampedToExtent());
    const imaging::Rect e = image.extent();
    if (!filter) return std::nullopt;
    setFilterParameters(*filter, filterType, intensity, width, height, kPreviewScaling);
    imaging::Image output = filter->outputImage();
    if (output.isNull()) return std::nullopt;
    // Edge work draws its lines on clear paper; a preview needs an opaque picture.
    if (filterType == FilterType::edgeWork) output = output.settingAlphaOne(e);
    auto bitmap = context.render(output, e);
    if (!bitmap) return std::nullopt;
    return imaging::DisplayImage{std::make_shared<imaging::Bitmap>(std::move(*bitmap)),
                                 sourceImage.scale, sourceImage.orientation};
}

imaging::DisplayImage resizedAspectFill(const imaging::DisplayImage& image, double targetWidth,
                                        double targetHeight) {
    const double w = image.width(), h = image.height();
    // Writing !(x >= 1) also rejects a NaN target size, which a plain x < 1 would let through.
    if (image.isNull() || w <= 0 || h <= 0 || !(targetWidth >= 1) || !(targetHeight >= 1)) return {};
    // The larger factor makes the image cover the box. For example, 400x300 into 100x100 gives sx
    // 0.25 and sy 0.333, so s is 0.333, the drawn size is 133x100, ox is round(-16.67) = -17 and
    // oy is 0.
    const double sx = targetWidth / w, sy = targetHeight / h;
    const double s = sx > sy ? sx : sy;
    const int tw = int(std::round(targetWidth)), th = int(std::round(targetHeight));

    // The drawn size in pixels of the new image (scale 1), and where it starts.
    const int dw = std::max(1, int(std::round(w * s))), dh = std::max(1, int(std::round(h * s)));
    const int ox = int(std::round((targetWidth - w * s) * 0.5));
    const int oy = int(std::round((targetHeight - h * s) * 0.5));

    const imaging::Bitmap& src = *image.bitmap;
    cv::Mat in(src.height, src.width, CV_8UC4, const_cast<std::uint8_t*>(src.pixels.data()),
               src.bytesPerRow);
    cv::Mat drawn;
    // Area interpolation is used when either side shrinks, and linear when both grow.
    const bool shrinking = dw < src.width || dh < src.height;
    cv::resize(in, drawn, cv::Size(dw, dh), 0, 0, shrinking ? cv::INTER_AREA : cv::INTER_LINEAR);

    auto out = std::make_shared<imaging::Bitmap>(tw, th);  // clear where nothing is drawn
    cv::Mat target(th, tw, CV_8UC4, out->pixels.data(), out->bytesPerRow);
    // The drawn rectangle is clipped to the target, then shifted back into the drawn image's
    // coordinates. In the example, into is (0,0,100,100), so drawn columns 17 to 116 are copied.
    const cv::Rect into = cv::Rect(ox, oy, dw, dh) & cv::Rect(0, 0, tw, th);
    if (into.area() > 0) drawn(into - cv::Point(ox, oy)).copyTo(target(into));
    return {out, 1.0, image.orientation};
}

}  // namespace qv
