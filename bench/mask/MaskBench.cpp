// The engine's mask on a 1920 x 1080 frame with three faces and some text: detection plus the
// mask rendered over the frame, per subject, against rendering the black mask alone. Then all 23
// filter previews of a 180 x 180 thumbnail.
#include <QTemporaryDir>

#include "BenchSupport.h"
#include "ImageProcessor.h"
#include "PreviewRenderer.h"
#include "foundation/UserDefaults.h"
#include "imaging/Context.h"
#ifdef QV_HAVE_TRIANGLE
#include "CustomFiltersVendor.h"
#endif

namespace {

std::shared_ptr<imaging::Bitmap> facesAndText() {
    cv::Mat frame(1080, 1920, CV_8UC3, cv::Scalar(90, 110, 120));
    cv::Mat photo = cv::imread(std::string(QV_TESTDATA_DIR) + "/astronaut.png", cv::IMREAD_COLOR);
    if (!photo.empty()) {
        const cv::Mat face = photo(cv::Rect(150, 40, 170, 200));  // the astronaut's head
        const struct { int x, y, w; } places[] = {{200, 300, 120}, {800, 200, 300}, {1500, 600, 170}};
        for (const auto& p : places) {
            cv::Mat scaled;
            cv::resize(face, scaled, cv::Size(p.w, p.w * 200 / 170), 0, 0, cv::INTER_AREA);
            scaled.copyTo(frame(cv::Rect(p.x, p.y, scaled.cols, scaled.rows)));
        }
    }
    const char* lines[] = {"QUORVELSTRAND SAMPLE TEXT 2026", "Main Street 42", "Open every day"};
    for (int i = 0; i < 3; ++i)
        cv::putText(frame, lines[i], cv::Point(150 + 300 * i, 880 + 60 * i), cv::FONT_HERSHEY_SIMPLEX,
                    1.6, cv::Scalar(250, 250, 250), 4, cv::LINE_AA);
    return bench::toBitmap(frame);
}

}  // namespace

int main() {
    QTemporaryDir dir;
    foundation::UserDefaults::setStandardFilePath(dir.filePath("defaults.ini"));
#ifdef QV_HAVE_TRIANGLE
    qv::CustomFiltersVendor::registerFilters();
#endif
    const auto bitmap = facesAndText();
    const imaging::Image frame = imaging::Image::fromBitmap(bitmap);
    const imaging::Rect rect{0, 0, 1920, 1080};
    imaging::Context context;
    imaging::Bitmap out(1920, 1080);
    auto renderMask = [&](const imaging::Image& mask) {
        context.render(mask.cropped(rect), imaging::IRect{0, 0, 1920, 1080}, out.pixels.data(),
                       out.bytesPerRow);
    };

    const imaging::Image black =
        imaging::Image::constantColor({0, 0, 0, 1}).clampedToExtent().cropped(rect);
    const double baseline = bench::medianMs([&] { renderMask(black); });

    qv::ImageProcessor processor;
    const std::pair<const char*, qv::BlurTargetType> subjects[] = {
        {"face", qv::BlurTargetType::face},         {"eyes", qv::BlurTargetType::eyes},
        {"mouth", qv::BlurTargetType::mouth},       {"textFast", qv::BlurTargetType::textFast},
        {"textAccurate", qv::BlurTargetType::textAccurate}};
    for (const auto& [name, subject] : subjects) {
        processor.clearMaskHistory();
        const int runs = subject == qv::BlurTargetType::textAccurate ? 5 : 15;
        const double ms = bench::medianMs(
            [&] { renderMask(processor.makeMaskImage(frame, subject)); }, runs);
        bench::printCase(name, ms, baseline);
    }

    const imaging::DisplayImage full{bitmap, 1.0, imaging::ImageOrientation::up};
    const double previews = bench::medianMs([&] {
        const imaging::DisplayImage thumb = qv::resizedAspectFill(full, 180, 180);
        const imaging::Image image = imaging::Image::fromBitmap(thumb.bitmap);
        for (auto type : qv::FilterType::allCases()) {
            const double size = type == qv::FilterType::zoomBlur ? 180 : 540;
            qv::applyPreviewFilter(type, image, thumb, context, 0.3f, size, size);
        }
    });
    // Baseline: the same thumbnail rendered unfiltered once per filter.
    const double unfiltered = bench::medianMs([&] {
        const imaging::DisplayImage thumb = qv::resizedAspectFill(full, 180, 180);
        const imaging::Image image = imaging::Image::fromBitmap(thumb.bitmap);
        for ([[maybe_unused]] auto type : qv::FilterType::allCases()) context.render(image, image.extent());
    });
    bench::printCase("previews", previews, unfiltered);
    return 0;
}
