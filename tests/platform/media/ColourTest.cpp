/*
 * Checks colour handling end to end against one reference, toYuv. The first test builds lossless
 * 4:2:0 clips of known colours under each matrix and range, tagged or untagged. Each frame is
 * decoded through ImageGenerator to compare its RGB, then exported through ExportSession to check
 * that the output's tags and raw planes are BT.709 limited range. The second test feeds a
 * hand-built RGBA buffer straight to rgbaToYuv420Bt709 and compares every luma sample and every 2
 * x 2 chroma block with the same equations.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <random>

#include "MediaTestSupport.h"
#include "YuvConversion.h"
#include "media/ExportSession.h"
#include "media/ImageGenerator.h"

using namespace media;
using namespace mediatest;

namespace {

struct Rgb {
    int r, g, b;
};
struct Yuv {
    int y, u, v;
};

enum class Matrix { bt601, bt709 };

// The standard equations, rounded to 8 bits.
Yuv toYuv(Rgb c, Matrix m, bool fullRange) {
    // kr and kb are the red and blue luma weights; green takes the remainder, 1 − kr − kb.
    const double kr = m == Matrix::bt601 ? 0.299 : 0.2126;
    const double kb = m == Matrix::bt601 ? 0.114 : 0.0722;
    const double r = c.r / 255.0, g = c.g / 255.0, b = c.b / 255.0;
    const double y = kr * r + (1 - kr - kb) * g + kb * b;
    // Pb and Pr each lie in [−0.5, 0.5].
    const double pb = (b - y) / (2 * (1 - kb));
    const double pr = (r - y) / (2 * (1 - kr));
    auto q = [](double v) { return int(std::lround(v)); };
    // Full range spreads luma over 0–255 and centres chroma on 128 with a span of 255. Limited
    // range puts luma in 16–235 and chroma in 16–240. For example, grey 128 gives y = 0.502, so
    // limited luma is 16 + 219 × 0.502 = 125.9, which rounds to 126, and both chroma values are
    // exactly 128.
    if (fullRange) return {q(255 * y), q(128 + 255 * pb), q(128 + 255 * pr)};
    return {q(16 + 219 * y), q(128 + 224 * pb), q(128 + 224 * pr)};
}

// Saturated colours, where reading one matrix as the other or one range as the other is off by
// ten levels or more, and a grey.
const std::vector<Rgb> kPatches = {
    {200, 40, 40}, {40, 180, 60}, {30, 60, 210}, {230, 220, 40}, {128, 128, 128}};

// Three frames of the patches side by side, each `side` pixels wide, stored losslessly as 4:2:0
// with the given tags (none when `tags` is empty).
void makePatchClip(const std::string& path, int side, int height, Matrix m, bool fullRange,
                   const std::string& tags) {
    const int width = side * int(kPatches.size());
    std::string y, u, v;
    for (int row = 0; row < height; ++row)
        for (int x = 0; x < width; ++x) y += char(toYuv(kPatches[x / side], m, fullRange).y);
    for (int row = 0; row < height / 2; ++row) {
        for (int x = 0; x < width / 2; ++x) {
            // Chroma column x covers luma columns 2x and 2x + 1, so its patch is 2x / side. With
            // an even side, no 2 x 2 block straddles two patches.
            const Yuv c = toYuv(kPatches[2 * x / side], m, fullRange);
            u += char(c.u);
            v += char(c.v);
        }
    }
    const std::string raw = path + ".yuv";
    {
        std::ofstream out(raw, std::ios::binary);
        // Three identical frames, each written as the full Y plane, then U, then V, as rawvideo
        // yuv420p expects.
        for (int i = 0; i < 3; ++i) out << y << u << v;
    }
    // -qp 0 makes libx264 lossless, so the decoded samples are exactly those written. The tags
    // come last as output options.
    ffmpeg("-f rawvideo -pix_fmt yuv420p -s " + std::to_string(width) + "x" +
               std::to_string(height) + " -r 10 -i '" + raw +
               "' -c:v libx264 -qp 0 -pix_fmt yuv420p " + tags,
           path);
    fs::remove(raw);
}

}  // namespace

// Frames come in as the RGB their tags (or, untagged, their size) say, and leave as BT.709
// limited range whatever they came in as.
TEST(Colour, KnownColoursSurviveDecodeAndEncodeForBothMatrices) {
    TempDir dir;
    struct Case {
        std::string name;
        Matrix matrix;
        bool fullRange;
        std::string tags;
        int side = 32;
        int height = 32;
    };
    // 601-full is tagged bt470bg, not smpte170m. The two untagged clips differ only in size, 160 x
    // 32 against 320 x 720, and are expected to decode as BT.601 and BT.709 respectively.
    for (const Case& c : {
             Case{"709-limited", Matrix::bt709, false,
                  "-colorspace bt709 -color_primaries bt709 -color_trc bt709 -color_range tv"},
             Case{"709-full", Matrix::bt709, true,
                  "-colorspace bt709 -color_primaries bt709 -color_trc bt709 -color_range pc"},
             Case{"601-limited", Matrix::bt601, false,
                  "-colorspace smpte170m -color_primaries smpte170m -color_trc smpte170m "
                  "-color_range tv"},
             Case{"601-full", Matrix::bt601, true,
                  "-colorspace bt470bg -color_primaries bt470bg -color_trc gamma28 "
                  "-color_range pc"},
             Case{"untagged-small", Matrix::bt601, false, ""},
             Case{"untagged-hd", Matrix::bt709, false, "", 64, 720},
         }) {
        SCOPED_TRACE(c.name);
        const std::string src = dir / (c.name + ".mp4");
        makePatchClip(src, c.side, c.height, c.matrix, c.fullRange, c.tags);
        const int width = c.side * int(kPatches.size());

        ImageGenerator generator(Asset::fromPath(src));
        auto frame = generator.copyImage(Time::zero());
        ASSERT_TRUE(frame) << frame.error().message;
        for (std::size_t i = 0; i < kPatches.size(); ++i) {
            // Each patch is sampled at its centre, away from block edges, with a tolerance of 3
            // levels per channel.
            const std::uint8_t* p = (*frame)->at(int(i) * c.side + c.side / 2, c.height / 2);
            EXPECT_NEAR(p[0], kPatches[i].r, 3) << "patch " << i;
            EXPECT_NEAR(p[1], kPatches[i].g, 3) << "patch " << i;
            EXPECT_NEAR(p[2], kPatches[i].b, 3) << "patch " << i;
        }

        const std::string out = dir / (c.name + "-out.mp4");
        auto session = ExportSession::make(Asset::fromPath(src), kExportPreset1920x1080);
        session->setOutputPath(out);
        std::promise<void> done;
        session->exportAsynchronously([&] { done.set_value(); });
        // Blocks until the completion callback has set the promise.
        done.get_future().wait();
        ASSERT_EQ(session->status(), ExportStatus::completed);
        // Whatever the source carried, the output must be tagged limited range with BT.709 matrix,
        // transfer and primaries.
        EXPECT_EQ(probe(out, "stream=color_space,color_transfer,color_primaries,color_range"),
                  "tv\nbt709\nbt709\nbt709");
        // The stored samples themselves, as ffmpeg decodes them with no conversion.
        const std::string raw = dir / (c.name + "-out.yuv");
        ffmpeg("-i '" + out + "' -frames:v 1 -f rawvideo -pix_fmt yuv420p", raw);
        const std::string planes = readFile(raw);
        // A plane size of width × height × 3/2 also shows that the export kept the source's
        // dimensions.
        ASSERT_EQ(planes.size(), std::size_t(width * c.height * 3 / 2));
        for (std::size_t i = 0; i < kPatches.size(); ++i) {
            const int x = int(i) * c.side + c.side / 2;
            const int y = c.height / 2;
            const Yuv want = toYuv(kPatches[i], Matrix::bt709, false);
            auto at = [&](std::size_t offset) { return int(std::uint8_t(planes[offset])); };
            const std::size_t luma = std::size_t(width * c.height);
            // The chroma planes are half width and half height, so the sample sits at row y / 2
            // and column x / 2. U follows the luma plane, and V follows U, which is luma / 4 long.
            const std::size_t chroma = std::size_t(width / 2 * (y / 2) + x / 2);
            EXPECT_NEAR(at(std::size_t(y * width + x)), want.y, 3) << "patch " << i;
            EXPECT_NEAR(at(luma + chroma), want.u, 3) << "patch " << i;
            EXPECT_NEAR(at(luma + luma / 4 + chroma), want.v, 3) << "patch " << i;
        }
    }
}

// Rendered frames of the output's size go to the encoder through a conversion of our own: each
// pixel's luma and each 2 x 2 block's chroma by the BT.709 limited-range equations (the block's
// mean colour), at most one level off from their exact rounding.
TEST(Colour, FramesConvertForTheEncoderByTheBt709Equations) {
    // Black, white and the primaries and secondaries, plus the patches, plus 200 colours drawn
    // from a fixed seed so that every run sees the same 211 colours.
    std::vector<Rgb> colours = {{0, 0, 0},     {255, 255, 255}, {255, 0, 0},
                                {0, 255, 0},   {0, 0, 255},     {255, 255, 0}};
    colours.insert(colours.end(), kPatches.begin(), kPatches.end());
    std::mt19937 random(5);
    for (int i = 0; i < 200; ++i)
        colours.push_back({int(random() % 256), int(random() % 256), int(random() % 256)});
    // Blocks of one colour, then blocks of four different ones; a stride wider than the row.
    const int width = 2 * int(colours.size()), height = 4, stride = width * 4 + 12;
    std::vector<std::uint8_t> rgba(std::size_t(stride) * height, 0x5a);
    auto pixel = [&](int x, int y) -> Rgb {
        // In rows 0 and 1, column pairs share one colour, so each top block is a single colour. In
        // rows 2 and 3, the index (x + 3y) mod size gives a block at column 2bx the colours 2bx +
        // 6, + 7, + 9 and + 10, all distinct.
        if (y < 2) return colours[std::size_t(x / 2)];
        return colours[std::size_t(x + 3 * y) % colours.size()];
    };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const Rgb c = pixel(x, y);
            std::uint8_t* p = &rgba[std::size_t(y) * stride + std::size_t(x) * 4];
            p[0] = std::uint8_t(c.r), p[1] = std::uint8_t(c.g), p[2] = std::uint8_t(c.b);
            p[3] = 255;
        }
    // Height 4 gives two chroma rows of width / 2 each.
    std::vector<std::uint8_t> yPlane(std::size_t(width) * height), u(std::size_t(width / 2) * 2),
        v(u.size());
    rgbaToYuv420Bt709(rgba.data(), stride, width, height,
                      {yPlane.data(), width, u.data(), width / 2, v.data(), width / 2});
    // Luma is checked per pixel against the exact rounded value, within one level.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            ASSERT_NEAR(yPlane[std::size_t(y * width + x)],
                        toYuv(pixel(x, y), Matrix::bt709, false).y, 1)
                << x << "," << y;
    const double kb = 0.0722, kr = 0.2126;
    for (int by = 0; by < height / 2; ++by)
        for (int bx = 0; bx < width / 2; ++bx) {
            double r = 0, g = 0, b = 0;
            for (int k = 0; k < 4; ++k) {
                const Rgb c = pixel(2 * bx + k % 2, 2 * by + k / 2);
                // Dividing by 1020 = 4 × 255 gives the block's mean channel value scaled to [0, 1]
                // in one step.
                r += c.r / 1020.0, g += c.g / 1020.0, b += c.b / 1020.0;
            }
            const double luma = kr * r + (1 - kr - kb) * g + kb * b;
            const std::size_t i = std::size_t(by * (width / 2) + bx);
            // Chroma is compared with the unrounded value of the block's mean colour, within one
            // level.
            ASSERT_NEAR(u[i], 128 + 224 * (b - luma) / (2 * (1 - kb)), 1) << bx << "," << by;
            ASSERT_NEAR(v[i], 128 + 224 * (r - luma) / (2 * (1 - kr)), 1) << bx << "," << by;
        }
    // Grey stays exactly grey.
    EXPECT_EQ(u[0], 128);
    // Block 0 is colours[0], pure black, whose Pb and Pr are zero. Both must therefore be exactly
    // 128, with no rounding offset.
    EXPECT_EQ(v[0], 128);
}
