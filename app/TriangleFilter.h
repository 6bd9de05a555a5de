// The application's own image filter: a triangle pixellation computed by a kernel whose text is the
// resource "TriangularPixellate.cikernel", read and compiled whenever the output is asked for.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "imaging/Filter.h"
#include "imaging/Image.h"

namespace qv {

class TriangleFilter : public imaging::Filter {
  public:
    static constexpr const char* kName = "TriangleFilter";
    static constexpr double kDefaultRadius = 15.0;

    TriangleFilter();

    // inputImage takes an image (anything else clears it); inputRadius any number, kept as a
    // double.
    void setValue(const std::string& key, imaging::Value value) override;
    // inputRadius back to 15; the image stays.
    void setDefaults() override;
    // Built anew at every call; every number in it is an integer.
    imaging::Attributes attributes() const override;
    // The pixellated image, or a null image when there is no input image or the kernel resource is
    // missing, unreadable or does not compile (reported once on stderr); callers treat a null
    // image as a missing filter output.
    imaging::Image outputImage() const override;

    imaging::Image inputImage() const { return image(imaging::kInputImageKey); }
    double inputRadius() const { return number(imaging::kInputRadiusKey, kDefaultRadius); }
};

// Where the application's resources are read from: the directory in the environment variable
// QV_RESOURCE_DIR when set, otherwise the source tree's app/resources fixed at build time.
std::filesystem::path resourceDirectory();
// The whole content of resource `name`.`extension`, or nothing when it cannot be read.
std::optional<std::string> readResource(const std::string& name, const std::string& extension);

}  // namespace qv
