// Kernels compiled at run time from our small per-pixel language (see platform/imaging/kernel/
// README.md) and applied over an extent with a region-of-interest callback and arguments.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/Filter.h"
#include "imaging/Image.h"

namespace imaging {

namespace kernel {
struct Program;
}

// What went wrong, and where: line and column count from 1 (0 when not tied to the text).
struct KernelError {
    int line = 0;
    int column = 0;
    std::string message;
    // "line:column: message", or the message alone.
    std::string describe() const;
};

template <class T>
struct KernelResult {
    T value{};
    std::optional<KernelError> error;
    bool ok() const { return !error.has_value(); }
};

// The region of input `inputIndex` needed to produce destRect; a null or empty rectangle means
// the input is not read.
using RegionOfInterest = std::function<Rect(int inputIndex, const Rect& destRect)>;

class Kernel {
  public:
    // Compiles `source`, or finds it already compiled: kernels are cached by their text, so
    // compiling the same text for every frame costs a lookup. Never throws.
    static KernelResult<std::shared_ptr<const Kernel>> compile(std::string_view source);

    const std::string& name() const;
    // Parameter kinds in order, as written: "sampler", "float", "vec2", "vec3" or "vec4".
    std::vector<std::string> parameterKinds() const;

    // An image whose pixels inside `extent` are the kernel's results; clear outside it. Arguments
    // bind by position: an Image to a sampler, a number (integer, float or double) to a float, a
    // Vector of 2, 3 or 4 values to vec2, vec3 or vec4. A null `roi` means the output rectangle.
    KernelResult<Image> apply(const Rect& extent, const RegionOfInterest& roi,
                              const std::vector<Value>& arguments) const;

    explicit Kernel(std::shared_ptr<const kernel::Program> program);

  private:
    std::shared_ptr<const kernel::Program> program_;
};

}  // namespace imaging
