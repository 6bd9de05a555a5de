// The engine's whole-body mask: person segmentation of a frame with people, the mask scaled to the
// frame, combined with the history, blurred and rendered over the frame; against rendering the
// black mask alone. A portrait frame (1080 x 1920) runs the square network.
#include <QTemporaryDir>

#include "BenchSupport.h"
#include "ImageProcessor.h"
#include "foundation/UserDefaults.h"
#include "imaging/Context.h"

namespace {

// Bicubic resize to exactly width x height, with no aspect kept. Callers pass a matching shape:
// the 288 x 512 crop below is 9:16 like 1080 x 1920, so both axes scale by 3.75.
std::shared_ptr<imaging::Bitmap> frameOf(const cv::Mat& photo, int width, int height) {
    cv::Mat scaled;
    cv::resize(photo, scaled, {width, height}, 0, 0, cv::INTER_CUBIC);
    return bench::toBitmap(scaled);
}

}  // namespace

int main() {
    QTemporaryDir dir;
    foundation::UserDefaults::setStandardFilePath(dir.filePath("defaults.ini"));
    // QV_TESTDATA_DIR is a compile-time string naming the folder that holds the two images.
    const std::string data = QV_TESTDATA_DIR;
    const cv::Mat wide = cv::imread(data + "/messi5.jpg");
    const cv::Mat square = cv::imread(data + "/astronaut.png");
    // cv::imread returns an empty Mat when a file is missing or unreadable; either one ends the
    // run with exit code 1.
    if (wide.empty() || square.empty()) {
        std::fprintf(stderr, "bench_segmentation: run scripts/setup first\n");
        return 1;
    }
    // The portrait case needs the square image to be at least 400 pixels wide and 512 tall for its
    // crop at x 112.
    const std::pair<const char*, std::shared_ptr<imaging::Bitmap>> cases[] = {
        {"bodyAll", frameOf(wide, 1920, 1080)},
        {"bodyAllPortrait", frameOf(square(cv::Rect(112, 0, 288, 512)), 1080, 1920)}};
    imaging::Context context;
    qv::ImageProcessor processor;
    for (const auto& [name, bitmap] : cases) {
        const imaging::Image frame = imaging::Image::fromBitmap(bitmap);
        const imaging::IRect r{0, 0, bitmap->width, bitmap->height};
        imaging::Bitmap out(r.width, r.height);
        auto render = [&](const imaging::Image& mask) {
            context.render(mask.cropped(imaging::toRect(r)), r, out.pixels.data(), out.bytesPerRow);
        };
        bool ok = true;
        // Each case starts from an empty mask history, so the portrait case does not inherit masks
        // from the wide one.
        processor.clearMaskHistory();
        const double ms = bench::medianMs([&] {
            const imaging::Image mask = processor.makeMaskImage(frame, qv::BlurTargetType::bodyAll);
            // ok stays false once any of the 31 runs gives a null mask, and the check after timing
            // then fails the case.
            ok = ok && !mask.isNull();
            render(mask);
        }, 31);
        if (!ok) {
            std::fprintf(stderr, "bench_segmentation: no mask for %s\n", name);
            return 1;
        }
        // The baseline is rebuilt per case because the two frames have different sizes.
        const imaging::Image black =
            imaging::Image::constantColor({0, 0, 0, 1}).clampedToExtent().cropped(imaging::toRect(r));
        const double baseline = bench::medianMs([&] { render(black); }, 31);
        bench::printCase(name, ms, baseline);
    }
    return 0;
}
