// The engine's mask on a 1920 x 1080 frame with three faces and some text: detection plus the
// mask rendered over the frame, per subject (persons included), against rendering the black mask
// alone. Then all 23 filter previews of a 180 x 180 thumbnail.
#include <QTemporaryDir>

#include "BenchSupport.h"
#include "ImageProcessor.h"
#include "PreviewRenderer.h"
#include "foundation/UserDefaults.h"
#include "imaging/Context.h"
#ifdef QV_HAVE_TRIANGLE
#include "CustomFiltersVendor.h"
#endif


// The defaults file lives inside a QTemporaryDir, which Qt deletes when dir is destroyed at the
// end of main, so dir must outlive every use of the defaults below.
int main() {
    QTemporaryDir dir;
    foundation::UserDefaults::setStandardFilePath(dir.filePath("defaults.ini"));
#ifdef QV_HAVE_TRIANGLE
    // Only builds that define QV_HAVE_TRIANGLE register the custom filters, and they do so before
    // the preview loop walks FilterType::allCases().
    qv::CustomFiltersVendor::registerFilters();
#endif
    const auto bitmap = bench::facesAndText();
    const imaging::Image frame = imaging::Image::fromBitmap(bitmap);
    const imaging::Rect rect{0, 0, 1920, 1080};
    imaging::Context context;
    imaging::Bitmap out(1920, 1080);
    // Both the baseline and each subject go through this one lambda, with the same crop to the
    // 1920 x 1080 frame and the same output bitmap, so their times differ only by the mask's own
    // cost.
    auto renderMask = [&](const imaging::Image& mask) {
        context.render(mask.cropped(rect), imaging::IRect{0, 0, 1920, 1080}, out.pixels.data(),
                       out.bytesPerRow);
    };

    // A constant colour has no bounds; cropping it to the frame gives a full-frame black mask that
    // needs no detection, which is the floor the subjects are measured against.
    const imaging::Image black =
        imaging::Image::constantColor({0, 0, 0, 1}).clampedToExtent().cropped(rect);
    const double baseline = bench::medianMs([&] { renderMask(black); });

    qv::ImageProcessor processor;
    const std::pair<const char*, qv::BlurTargetType> subjects[] = {
        {"face", qv::BlurTargetType::face},         {"eyes", qv::BlurTargetType::eyes},
        {"mouth", qv::BlurTargetType::mouth},       {"textFast", qv::BlurTargetType::textFast},
        {"textAccurate", qv::BlurTargetType::textAccurate}, {"bodyAll", qv::BlurTargetType::bodyAll}};
    for (const auto& [name, subject] : subjects) {
        // Clearing the history makes each subject start from the same empty state instead of the
        // one left by the previous subject.
        processor.clearMaskHistory();
        // textAccurate gets 5 timed runs instead of 15, so its median rests on fewer samples.
        const int runs = subject == qv::BlurTargetType::textAccurate ? 5 : 15;
        // Each timed run both builds the mask (detection included) and renders it.
        const double ms = bench::medianMs(
            [&] { renderMask(processor.makeMaskImage(frame, subject)); }, runs);
        bench::printCase(name, ms, baseline);
    }

    const imaging::DisplayImage full{bitmap, 1.0, imaging::ImageOrientation::up};
    // The 180 x 180 aspect-fill resize sits inside the timed lambda, so its cost is counted on
    // every run, as it is in the baseline.
    const double previews = bench::medianMs([&] {
        const imaging::DisplayImage thumb = qv::resizedAspectFill(full, 180, 180);
        const imaging::Image image = imaging::Image::fromBitmap(thumb.bitmap);
        for (auto type : qv::FilterType::allCases()) {
            // zoomBlur is previewed at 180 and every other type at 540, three times the
            // thumbnail's side.
            const double size = type == qv::FilterType::zoomBlur ? 180 : 540;
            qv::applyPreviewFilter(type, image, thumb, context, 0.3f, size, size);
        }
    });
    // Baseline: the same thumbnail rendered unfiltered once per filter.
    const double unfiltered = bench::medianMs([&] {
        const imaging::DisplayImage thumb = qv::resizedAspectFill(full, 180, 180);
        const imaging::Image image = imaging::Image::fromBitmap(thumb.bitmap);
        // One plain render per filter type keeps the baseline's render count equal to the previews
        // loop's.
        for ([[maybe_unused]] auto type : qv::FilterType::allCases()) context.render(image, image.extent());
    });
    bench::printCase("previews", previews, unfiltered);
    return 0;
}
