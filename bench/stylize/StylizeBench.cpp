// Renders a 1920 x 1080 video-like frame through each stylize and colour filter with the
// parameters the app gives it, clamped input and output cropped to the frame, on all cores.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "imaging/Context.h"
#include "imaging/Filter.h"

using namespace imaging;

namespace {

// Parameters in cases() scale from the frame height 1080, not from kWidth.
constexpr int kWidth = 1920, kHeight = 1080;
constexpr int kRuns = 21;

// Soft gradients, a few hard-edged shapes and sensor-like noise.
std::shared_ptr<Bitmap> videoFrame() {
    auto b = std::make_shared<Bitmap>(kWidth, kHeight);
    // A fixed seed gives the same noise on every run that uses the same standard library.
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 3.0f);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            // Red ramps from 40 to 190 across the width and green from 60 to 180 down the height;
            // blue swings between 60 and 180 along a diagonal sine.
            float r = 40 + 150.0f * x / kWidth, g = 60 + 120.0f * y / kHeight,
                  bl = 120 + 60 * std::sin(x * 0.01f + y * 0.02f);
            const float dx = x - 900.0f, dy = y - 500.0f;
            // The disc has radius 250 around (900, 500).
            if (dx * dx + dy * dy < 250.0f * 250.0f)
                r = 230, g = 180, bl = 150;                                   // a face-sized disc
            // The bounds are open, so the bar is 299 x 59 pixels.
            if (x > 1400 && x < 1700 && y > 200 && y < 260) r = g = bl = 20;  // a dark bar
            std::uint8_t* p = b->at(x, y);
            // Noise with a standard deviation of 3 is drawn separately per channel and clamped
            // before the cast, so no channel wraps.
            p[0] = std::uint8_t(std::clamp(r + noise(rng), 0.0f, 255.0f));
            p[1] = std::uint8_t(std::clamp(g + noise(rng), 0.0f, 255.0f));
            p[2] = std::uint8_t(std::clamp(bl + noise(rng), 0.0f, 255.0f));
            p[3] = 255;
        }
    return b;
}

// name is printed and matched against the argument; filter is passed to Filter::make; values are
// set in order after the input image.
struct Case {
    std::string name;
    std::string filter;
    std::vector<std::pair<std::string, Value>> values;
};

// Scale and radius grow with a: pixellate scale is 1080 * 0.3 * 0.1 = 32.4 at a = 0.3 and 108 at
// 1.0, and posterize levels go from 11 to 32. mono's brightness is 0 at 0.3 and 0.35 at 1.0.
std::vector<Case> cases(float a) {
    const float m = 1080.0f;
    const Vector centre(kWidth * 0.5, kHeight * 0.5);
    return {
        {"pixellate", "CIPixellate", {{kInputScaleKey, m * a * 0.1f}, {kInputCenterKey, centre}}},
        {"hexagonalPixellate",
         "CIHexagonalPixellate",
         {{kInputScaleKey, m * a * 0.1f}, {kInputCenterKey, centre}}},
        {"crystallize",
         "CICrystallize",
         {{kInputRadiusKey, m * a * 0.08f}, {kInputCenterKey, centre}}},
        {"pointillize",
         "CIPointillize",
         {{kInputRadiusKey, m * a * 0.08f}, {kInputCenterKey, centre}}},
        {"edges", "CIEdges", {{kInputIntensityKey, m * a * 0.5f}}},
        {"posterize", "CIColorPosterize", {{"inputLevels", a * 30.0f + 2.0f}}},
        {"colorControls", "CIColorControls", {{"inputSaturation", a * 4.0f}}},
        {"mono",
         "CIColorControls",
         {{"inputSaturation", std::int64_t(0)}, {"inputBrightness", (a - 0.3f) * 0.5f}}},
        {"brightnes", "CIColorControls", {{"inputBrightness", a * 0.7f}}},
        {"contrast", "CIColorControls", {{"inputContrast", 2.0f * a}}},
        {"sepia", "CISepiaTone", {{kInputIntensityKey, a * 1.2f}}},
    };
}

}  // namespace

// Arguments: an optional part of a case name to run only those, and a thread count (0: all cores).
int main(int argc, char** argv) {
    // The filter is a substring match on the case name; an empty string runs every case.
    const std::string only = argc > 1 ? argv[1] : "";
    // atoi gives 0 for text that is not a number, which the usage comment above main treats as all
    // cores.
    Context context(argc > 2 ? std::atoi(argv[2]) : 0);
    const auto frame = videoFrame();
    const Image source = Image::fromBitmap(frame);
    const IRect area{0, 0, kWidth, kHeight};
    Bitmap out(kWidth, kHeight);
    const double baseline =
        bench::medianMs([&] { context.render(source, area, out.pixels.data(), out.bytesPerRow); });
    for (float a : {0.3f, 1.0f}) {
        for (const Case& c : cases(a)) {
            if (!only.empty() && c.name.find(only) == std::string::npos) continue;
            // The filter is created and its values are set inside the timed lambda, so that setup
            // is counted on every run.
            const double ms = bench::medianMs([&] {
                auto f = Filter::make(c.filter);
                // Clamping the input repeats edge pixels outward, so filters that sample past the
                // frame read edge colour; the crop then cuts the result back to the frame.
                f->setValue(kInputImageKey, source.clampedToExtent());
                for (const auto& [key, v] : c.values) f->setValue(key, v);
                const Image result = f->outputImage().cropped(toRect(area));
                context.render(result, area, out.pixels.data(), out.bytesPerRow);
            });
            bench::printCase(c.name + (a < 0.5f ? "@0.3" : "@1.0"), ms, baseline);
        }
    }
    return 0;
}
