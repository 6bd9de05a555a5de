// Colour filters of the family: CIColorPosterize, CIColorControls and CISepiaTone. All work on
// straight (unpremultiplied) colour and keep alpha; nothing is clamped until output.
//
// Posterize and colour controls could work in linear light, like the rest of the graph, but on a
// real frame that goes wrong: posterize levels bunch in the highlights (five levels turn a dim
// crowd black) and contrast pivots on linear 0.5, an sRGB value of 188, so contrast 2 blackens
// most of a frame. Both therefore work on sRGB-encoded values, where their levels and pivot sit
// where a viewer expects them. Sepia keeps linear light: its tone follows luminance.
#include <array>
#include <memory>
#include <vector>

#include "filters/StylizeKit.h"

namespace imaging::filters::stylize {

namespace {

constexpr float kLumaR = 0.2125f, kLumaG = 0.7154f, kLumaB = 0.0721f;

// floor(x + 0.5) without a library call; beyond +-2^22 every float is whole already.
inline float roundHalfUp(float x) {
    if (std::isnan(x)) return x;
    const float t = std::clamp(x, -4194304.0f, 4194304.0f) + 0.5f;
    const float i = float(int(t));
    return i > t ? i - 1.0f : i;
}

// Linear light to sRGB encoding and back, through tables fine enough to read without
// interpolation (steps of 1/65535: at most 1e-4 off, far below one 8-bit step). Outside [0, 1]
// both directions continue straight (the linear segment below 0, the slope at 1 above), so
// extended values survive a round trip.
class SrgbCurve {
  public:
    static const SrgbCurve& get() {
        static const SrgbCurve curve;
        return curve;
    }
    float encode(float v) const { return lookUp(encoded_.data(), v, 12.92f, 1.0f / kSlopeAtOne); }
    float decode(float v) const { return lookUp(decoded_.data(), v, 1.0f / 12.92f, kSlopeAtOne); }

  private:
    static constexpr int kSteps = 65535;
    // d(linear)/d(encoded) at 1: 2.4 / 1.055.
    static constexpr float kSlopeAtOne = 2.4f / 1.055f;

    SrgbCurve() : encoded_(kSteps + 1), decoded_(kSteps + 1) {
        for (int i = 0; i <= kSteps; ++i) {
            encoded_[i] = linearToSrgb(float(i) / kSteps);
            decoded_[i] = srgbToLinear(float(i) / kSteps);
        }
    }
    static float lookUp(const float* table, float v, float slopeBelow, float slopeAbove) {
        if (!(v > 0.0f)) return v * slopeBelow;
        if (v >= 1.0f) return 1.0f + (v - 1.0f) * slopeAbove;
        return table[int(v * kSteps + 0.5f)];
    }

    std::vector<float> encoded_, decoded_;
};

// n = floor(levels - 1) steps: each encoded channel becomes round(c * n) / n, n + 1 values from 0
// to 1. Rounding is half up (floor(x + 0.5)), so the levels sit evenly with 0 and 1 among them.
// Fewer than two levels give black.
class ColorPosterize final : public BuiltinFilter {
    static constexpr int kTableSteps = 65535;

  public:
    ColorPosterize()
        : BuiltinFilter("CIColorPosterize",
                        {{kInputImageKey, {}, kAttributeTypeImage},
                         {"inputLevels", 6.0, kAttributeTypeScalar, 1, 2, 30}}) {}
    Image outputImage() const override {
        const double levels = finiteOr(number("inputLevels", 6), 6);
        const float n = float(std::clamp(std::floor(levels - 1), 0.0, 1e6));
        const float inv = n > 0 ? 1.0f / n : 1.0f;
        const SrgbCurve& curve = SrgbCurve::get();
        auto posterize = [n, inv, &curve](float v) {
            return curve.decode(roundHalfUp(curve.encode(v) * n) * inv);
        };
        // Within [0, 1] the whole step is one table read; extended values take the long way.
        auto table = std::make_shared<std::vector<float>>(kTableSteps + 1);
        for (int i = 0; i <= kTableSteps; ++i) (*table)[i] = posterize(float(i) / kTableSteps);
        return mapStraight(image(kInputImageKey), [posterize, table](float* q) {
            for (int c = 0; c < 3; ++c) {
                const float v = q[c];
                q[c] =
                    v >= 0.0f && v <= 1.0f ? (*table)[int(v * kTableSteps + 0.5f)] : posterize(v);
            }
        });
    }
};

// Saturation about the Rec. 709 luma, then contrast about 0.5, then brightness, folded into one
// 3 x 3 matrix and a bias, on encoded values.
class ColorControls final : public BuiltinFilter {
  public:
    ColorControls()
        : BuiltinFilter("CIColorControls",
                        {{kInputImageKey, {}, kAttributeTypeImage},
                         {"inputSaturation", 1.0, kAttributeTypeScalar, 0, 0, 2},
                         {"inputBrightness", 0.0, kAttributeTypeScalar, -1, -1, 1},
                         {"inputContrast", 1.0, kAttributeTypeScalar, 0, 0.25, 4}}) {}
    Image outputImage() const override {
        const double sat = finiteOr(number("inputSaturation", 1), 1);
        const double bri = finiteOr(number("inputBrightness", 0), 0);
        const double con = finiteOr(number("inputContrast", 1), 1);
        const double k = con * (1 - sat);
        const double w[3] = {kLumaR, kLumaG, kLumaB};
        std::array<float, 9> m{};
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 3; ++col)
                m[row * 3 + col] = float(k * w[col] + (row == col ? sat * con : 0.0));
        const float bias = float(bri + 0.5 - 0.5 * con);
        const SrgbCurve& curve = SrgbCurve::get();
        return mapStraight(image(kInputImageKey), [m, bias, &curve](float* q) {
            const float r = curve.encode(q[0]), g = curve.encode(q[1]), b = curve.encode(q[2]);
            q[0] = curve.decode(m[0] * r + m[1] * g + m[2] * b + bias);
            q[1] = curve.decode(m[3] * r + m[4] * g + m[5] * b + bias);
            q[2] = curve.decode(m[6] * r + m[7] * g + m[8] * b + bias);
        });
    }
};

// The sepia tone of a pixel depends on its luma Y alone: Y times a tint that runs from dark brown
// in the shadows to cream in the highlights (blended by sqrt(Y), roughly perceived lightness).
// Both tints have luma 1, so the tone keeps the pixel's luma. The result is mix(in, tone,
// intensity) with the intensity held to [0, 1]: mixing further than the tone would push colours
// to their opposites (an orange coat turns green-grey), so 1.2 looks as 1 does.
struct SepiaTints {
    float dark[3], light[3];
    SepiaTints() {
        set(dark, 112, 66, 20);
        set(light, 255, 240, 200);
    }
    static void set(float* t, int r, int g, int b) {
        t[0] = srgbToLinear(std::uint8_t(r));
        t[1] = srgbToLinear(std::uint8_t(g));
        t[2] = srgbToLinear(std::uint8_t(b));
        const float luma = kLumaR * t[0] + kLumaG * t[1] + kLumaB * t[2];
        for (int c = 0; c < 3; ++c) t[c] /= luma;
    }
};

class SepiaTone final : public BuiltinFilter {
  public:
    SepiaTone()
        : BuiltinFilter("CISepiaTone", {{kInputImageKey, {}, kAttributeTypeImage},
                                        {kInputIntensityKey, 1.0, kAttributeTypeScalar, 0, 0, 1}}) {
    }
    Image outputImage() const override {
        static const SepiaTints tints;
        const float t = float(std::clamp(finiteOr(number(kInputIntensityKey, 1), 1), 0.0, 1.0));
        return mapStraight(image(kInputImageKey), [t, s = tints](float* q) {
            const float y = kLumaR * q[0] + kLumaG * q[1] + kLumaB * q[2];
            const float light = std::sqrt(std::clamp(y, 0.0f, 1.0f));
            for (int c = 0; c < 3; ++c) {
                const float tone = y * (s.dark[c] + (s.light[c] - s.dark[c]) * light);
                q[c] += (tone - q[c]) * t;
            }
        });
    }
};

}  // namespace

void registerColourFilters() {
    detail::registerBuiltin("CIColorPosterize", make<ColorPosterize>);
    detail::registerBuiltin("CIColorControls", make<ColorControls>);
    detail::registerBuiltin("CISepiaTone", make<SepiaTone>);
}

}  // namespace imaging::filters::stylize
