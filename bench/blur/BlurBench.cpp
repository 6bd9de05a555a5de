// The blur family at the frame filters' intensity-1.0 parameters on a 1920 x 1080 frame, clamped
// to its extent and rendered cropped to the frame. Baseline: the same frame converted to the
// working format and back. Prints <case>\t<median ms>\tbaseline\t<median ms>.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "imaging/Context.h"
#include "imaging/Filter.h"

using namespace imaging;

namespace {

constexpr int kWidth = 1920, kHeight = 1080;

// Smooth gradients, hard-edged shapes and a little noise, like a video frame.
std::shared_ptr<Bitmap> videoLikeFrame() {
    // Four bytes per pixel: channels 0 to 2 hold colour and channel 3 holds alpha, matching the
    // kWidth * 4 row stride used when rendering.
    auto b = std::make_shared<Bitmap>(kWidth, kHeight);
    std::uint32_t seed = 12345;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            // A linear congruential generator with a fixed seed, so every run benchmarks an
            // identical frame.
            seed = seed * 1664525u + 1013904223u;
            // The top four bits give 0 to 15; subtracting 8 gives noise in the range -8 to 7.
            const int noise = int(seed >> 28) - 8;
            const double dx = x - 960.0, dy = y - 500.0;
            const bool disc = dx * dx + dy * dy < 260.0 * 260.0;
            // Dark bars sit in every third 120-px column (x 0 to 119, 360 to 479, and so on), only
            // below y = 800. The disc ends at y = 760, so the two never overlap.
            const bool bar = (x / 120) % 3 == 0 && y > 800;
            // The gradient runs horizontally from r = 40 to 189 (1919 * 150 / 1920 truncates to
            // 149) and vertically from g = 60 to 179.
            int r = 40 + x * 150 / kWidth, g = 60 + y * 120 / kHeight, bl = 90;
            if (disc) r = 220, g = 170, bl = 140;
            if (bar) r = g = bl = 20;
            std::uint8_t* p = b->at(x, y);
            // The clamp keeps colour plus noise inside a byte instead of letting it wrap.
            p[0] = std::uint8_t(std::clamp(r + noise, 0, 255));
            p[1] = std::uint8_t(std::clamp(g + noise, 0, 255));
            p[2] = std::uint8_t(std::clamp(bl + noise, 0, 255));
            p[3] = 255;
        }
    return b;
}

// The name is matched against the substring argument and printed. The filter name goes to
// Filter::make, and the values are set in order after the input image.
struct Case {
    std::string name;
    const char* filter;
    std::vector<std::pair<const char*, Value>> values;
};

}  // namespace

int main(int argc, char** argv) {
    // Arguments: [runs] [substring of the case names to run] [threads, 0 = one per core].
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    const std::string only = argc > 2 ? argv[2] : "";
    const int threads = argc > 3 ? std::max(0, std::atoi(argv[3])) : 0;
    const Image frame = Image::fromBitmap(videoLikeFrame());
    // Only the filters get the edge-extended image; the baseline renders the plain frame.
    const Image clamped = frame.clampedToExtent();
    Context context(threads);
    const IRect area{0, 0, kWidth, kHeight};
    std::vector<std::uint8_t> out(std::size_t(kWidth) * kHeight * 4);
    // Every render writes the same full-frame area into the same buffer, so only the work behind
    // the image differs between cases.
    auto render = [&](const Image& image) { context.render(image, area, out.data(), kWidth * 4); };
    const double centreX = kWidth * 0.5, centreY = kHeight * 0.5;
    // The angles are π/2 and π/4 radians.
    const std::vector<Case> cases = {
        {"gaussian_sigma75.6", "CIGaussianBlur", {{kInputRadiusKey, 75.6f}}},
        {"motion_sigma162_angle0", "CIMotionBlur", {{kInputRadiusKey, 162.0f}}},
        {"motion_sigma162_angle90",
         "CIMotionBlur",
         {{kInputRadiusKey, 162.0f}, {kInputAngleKey, 1.5707963267948966}}},
        {"motion_sigma162_angle45",
         "CIMotionBlur",
         {{kInputRadiusKey, 162.0f}, {kInputAngleKey, 0.7853981633974483}}},
        {"morphology_radius54", "CIMorphologyMaximum", {{kInputRadiusKey, 54.0f}}},
        {"bloom_sigma162", "CIBloom", {{kInputRadiusKey, 162.0f}, {kInputIntensityKey, 1.0f}}},
        {"gloom_sigma54", "CIGloom", {{kInputRadiusKey, 54.0f}, {kInputIntensityKey, 2.0f}}},
        {"zoom_amount30",
         "CIZoomBlur",
         {{"inputAmount", 30.0f}, {kInputCenterKey, Vector(centreX, centreY)}}},
        {"edgework_radius7.56", "CIEdgeWork", {{kInputRadiusKey, 7.56f}}},
        {"unsharp_radius21.6",
         "CIUnsharpMask",
         {{kInputRadiusKey, 21.6f}, {kInputIntensityKey, 3.0f}}},
        {"lineoverlay_threshold0", "CILineOverlay", {{"inputThreshold", 0.0f}}},
        {"mask_gaussian_sigma2", "CIGaussianBlur", {{kInputRadiusKey, 2.0f}}},
        {"mask_gaussian_sigma8", "CIGaussianBlur", {{kInputRadiusKey, 8.0f}}},
        {"mask_gaussian_sigma33", "CIGaussianBlur", {{kInputRadiusKey, 33.0f}}},
    };
    render(frame);  // warm up the pool and the tables
    // Measured once and reported with every case.
    const double baseline = bench::medianMs(runs, [&] { render(frame); });
    for (const Case& c : cases) {
        // For example, "mask" runs the three mask_gaussian cases and "motion" runs the three
        // motion cases.
        if (!only.empty() && c.name.find(only) == std::string::npos) continue;
        auto f = Filter::make(c.filter);
        // One unknown filter stops the whole run with status 1.
        if (!f) {
            std::fprintf(stderr, "no filter %s\n", c.filter);
            return 1;
        }
        f->setValue(kInputImageKey, clamped);
        for (const auto& [k, v] : c.values) f->setValue(k, v);
        // The filter graph is built outside the timed loop, so only rendering is measured. The
        // untimed render that follows warms up this particular graph.
        const Image image = f->outputImage();
        render(image);
        const double ms = bench::medianMs(runs, [&] { render(image); });
        bench::printCase(c.name, ms, baseline);
    }
    return 0;
}
