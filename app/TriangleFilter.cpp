/*
 * Implements the triangle pixellation filter and the resource lookup it depends on. outputImage
 * reads the kernel text, compiles it and applies it over the input image's extent, passing the
 * image, a zero vector, the radius and a fixed angle. setValue turns a radius into a double and
 * drops a missing or null image before handing the value to the base Filter, so inputRadius and
 * inputImage read back only those forms. Every failure along the way yields a null image, and
 * reportOnce lets only the first failure print.
 */
#include "TriangleFilter.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>

#include "imaging/Kernel.h"

namespace qv {

using namespace imaging;

namespace {

constexpr double kAngle = 0.6283185307179586;  // pi / 5
// Files larger than 1 << 20 bytes (1 MiB) are refused before any byte is read.
constexpr std::uintmax_t kMaxResourceBytes = 1 << 20;

// A broken bundle would otherwise print once per frame.
void reportOnce(const std::string& message) {
    // There is one flag for every message, so only the first failure of any kind in the process
    // reaches stderr; a later, different failure is silent too.
    static std::once_flag once;
    std::call_once(once, [&] { std::fprintf(stderr, "TriangleFilter: %s\n", message.c_str()); });
}

}  // namespace

std::filesystem::path resourceDirectory() {
    // A variable that is set but empty counts as unset and falls back to the build-time directory.
    if (const char* dir = std::getenv("QV_RESOURCE_DIR"); dir && *dir) return dir;
    return QV_RESOURCE_DIR;
}

std::optional<std::string> readResource(const std::string& name, const std::string& extension) {
    const std::filesystem::path path = resourceDirectory() / (name + "." + extension);
    std::error_code ec;
    // The size is checked first; a missing file sets ec, and nothing is returned without ever
    // opening it.
    const auto size = std::filesystem::file_size(path, ec);
    if (ec || size > kMaxResourceBytes) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    // Binary mode with stream iterators takes every byte as stored, including line endings.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Only bad() counts as a failure, because reaching the end of the file is the expected way for
    // the read to stop.
    if (in.bad()) return std::nullopt;
    return text;
}

TriangleFilter::TriangleFilter() : Filter(kName) {
    // The radius entry exists from construction; the image entry exists only once a non-null image
    // is set.
    inputs_[kInputRadiusKey] = kDefaultRadius;
}

void TriangleFilter::setValue(const std::string& key, Value value) {
    if (key == kInputRadiusKey) {
        // A float or 64-bit integer radius is widened to a double, so an int64 20 is stored as
        // 20.0. Any other type is ignored and the previous radius is kept.
        if (const auto* v = std::get_if<float>(&value)) value = double(*v);
        if (const auto* v = std::get_if<std::int64_t>(&value)) value = double(*v);
        if (!std::holds_alternative<double>(value)) return;
    } else if (key == kInputImageKey) {
        const auto* image = std::get_if<Image>(&value);
        // A non-image value or a null image erases the entry, so inputImage() falls back to its
        // empty default.
        if (!image || image->isNull()) {
            inputs_.erase(key);
            return;
        }
    }
    Filter::setValue(key, std::move(value));
}

void TriangleFilter::setDefaults() {
    inputs_[kInputRadiusKey] = kDefaultRadius;
}

Attributes TriangleFilter::attributes() const {
    return {
        {kAttributeFilterDisplayName, "Kuwahara Filter"},
        {kInputImageKey, Attributes{{kAttributeIdentity, 0},
                                    {kAttributeClass, "CIImage"},
                                    {kAttributeDisplayName, "Image"},
                                    {kAttributeType, kAttributeTypeImage}}},
        {kInputRadiusKey, Attributes{{kAttributeIdentity, 0},
                                     {kAttributeClass, "NSNumber"},
                                     {kAttributeDefault, 15},
                                     {kAttributeDisplayName, "Radius"},
                                     {kAttributeMin, 0},
                                     {kAttributeSliderMin, 0},
                                     {kAttributeSliderMax, 300},
                                     {kAttributeType, kAttributeTypeScalar}}},
    };
}

Image TriangleFilter::outputImage() const {
    // The resource is read and compiled before the input is checked, so a broken bundle is
    // reported even while no image is set.
    const std::optional<std::string> text = readResource("TriangularPixellate", "cikernel");
    if (!text) {
        reportOnce("the kernel resource TriangularPixellate.cikernel cannot be read");
        return {};
    }
    // Compiled for every output image; the kernel layer answers repeats from its cache.
    const auto compiled = Kernel::compile(*text);
    if (!compiled.ok()) {
        reportOnce("the kernel resource does not compile: " + compiled.error->describe());
        return {};
    }
    const Image input = inputImage();
    if (input.isNull()) return {};
    // The region of interest is the output rect itself for every argument index: an output rect
    // needs only the same input rect.
    const RegionOfInterest sameRect = [](int, const Rect& r) { return r; };
    // A kernel whose parameters differ from these four arguments fails here, and the failure is
    // reported through applied.error.
    const auto applied = compiled.value->apply(input.extent(), sameRect,
                                               {input, Vector(0, 0), inputRadius(), kAngle});
    if (!applied.ok()) {
        reportOnce("the kernel does not take the filter's arguments: " + applied.error->describe());
        return {};
    }
    return applied.value;
}

}  // namespace qv
