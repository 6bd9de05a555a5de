// Filters made by name, holding key-value inputs, producing an output image.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "imaging/Image.h"

namespace imaging {

// A vector input (a position, or a 2..4-component value).
struct Vector {
    std::vector<double> values;
    Vector() = default;
    Vector(double x, double y) : values{x, y} {}
    Vector(double x, double y, double z, double w) : values{x, y, z, w} {}
    double operator[](std::size_t i) const { return i < values.size() ? values[i] : 0.0; }
    std::size_t size() const { return values.size(); }
    bool operator==(const Vector&) const = default;
};

// An input value. The number kinds are kept apart so that callers can tell what was set.
using Value = std::variant<std::monostate, std::int64_t, float, double, Vector, Color, Image>;

// Attribute dictionaries: texts, integers, reals, lists of texts and nested dictionaries.
struct AttributeValue;
using Attributes = std::map<std::string, AttributeValue>;
struct AttributeValue {
    std::variant<std::int64_t, double, std::string, std::vector<std::string>,
                 std::shared_ptr<Attributes>>
        value;
    AttributeValue() : value(std::int64_t(0)) {}
    AttributeValue(std::int64_t v) : value(v) {}
    AttributeValue(int v) : value(std::int64_t(v)) {}
    AttributeValue(double v) : value(v) {}
    AttributeValue(const char* v) : value(std::string(v)) {}
    AttributeValue(std::string v) : value(std::move(v)) {}
    AttributeValue(std::vector<std::string> v) : value(std::move(v)) {}
    AttributeValue(Attributes v) : value(std::make_shared<Attributes>(std::move(v))) {}
    const Attributes* dictionary() const;
};

// Keys of the common inputs.
inline constexpr const char* kInputImageKey = "inputImage";
inline constexpr const char* kInputBackgroundImageKey = "inputBackgroundImage";
inline constexpr const char* kInputMaskImageKey = "inputMaskImage";
inline constexpr const char* kInputScaleKey = "inputScale";
inline constexpr const char* kInputCenterKey = "inputCenter";
inline constexpr const char* kInputRadiusKey = "inputRadius";
inline constexpr const char* kInputAngleKey = "inputAngle";
inline constexpr const char* kInputIntensityKey = "inputIntensity";
// Attribute keys.
inline constexpr const char* kAttributeFilterName = "CIAttributeFilterName";
inline constexpr const char* kAttributeFilterDisplayName = "CIAttributeFilterDisplayName";
inline constexpr const char* kAttributeFilterCategories = "CIAttributeFilterCategories";
inline constexpr const char* kAttributeIdentity = "CIAttributeIdentity";
inline constexpr const char* kAttributeClass = "CIAttributeClass";
inline constexpr const char* kAttributeDefault = "CIAttributeDefault";
inline constexpr const char* kAttributeDisplayName = "CIAttributeDisplayName";
inline constexpr const char* kAttributeMin = "CIAttributeMin";
inline constexpr const char* kAttributeSliderMin = "CIAttributeSliderMin";
inline constexpr const char* kAttributeSliderMax = "CIAttributeSliderMax";
inline constexpr const char* kAttributeType = "CIAttributeType";
inline constexpr const char* kAttributeTypeImage = "CIAttributeTypeImage";
inline constexpr const char* kAttributeTypeScalar = "CIAttributeTypeScalar";
inline constexpr const char* kAttributeTypeDistance = "CIAttributeTypeDistance";
inline constexpr const char* kAttributeTypePosition = "CIAttributeTypePosition";
inline constexpr const char* kAttributeTypeAngle = "CIAttributeTypeAngle";
inline constexpr const char* kAttributeTypeColor = "CIAttributeTypeColor";

class Filter {
public:
    virtual ~Filter() = default;

    // A new filter of a registered name with the inputs a new filter has; nothing for an unknown name.
    static std::shared_ptr<Filter> make(const std::string& name);

    virtual void setValue(const std::string& key, Value value);
    virtual Value value(const std::string& key) const;
    // Back to the values a new filter has; images are kept.
    virtual void setDefaults();
    virtual Attributes attributes() const;
    // Nothing when an input is missing or the parameters make no image.
    virtual Image outputImage() const = 0;

    const std::string& name() const { return name_; }

protected:
    explicit Filter(std::string name) : name_(std::move(name)) {}
    // Reads a number input of any kind as a double; `fallback` when absent or not a number.
    double number(const std::string& key, double fallback = 0) const;
    Image image(const std::string& key) const;
    Vector vector(const std::string& key, Vector fallback = {}) const;
    Color color(const std::string& key, Color fallback = {}) const;

    std::map<std::string, Value> inputs_;

private:
    std::string name_;
};

// A built-in filter class: declares its inputs' defaults once; Filter does the bookkeeping.
class BuiltinFilter : public Filter {
public:
    void setDefaults() override;
    Attributes attributes() const override;

protected:
    struct Input {
        std::string key;
        Value defaultValue;       // monostate for images
        const char* type = "";    // attribute type
        double minimum = 0, sliderMin = 0, sliderMax = 0;
    };
    BuiltinFilter(std::string name, std::vector<Input> inputs);

private:
    std::vector<Input> declared_;
};

// Constructor objects through which further filter names are registered.
class FilterConstructor {
public:
    virtual ~FilterConstructor() = default;
    virtual std::shared_ptr<Filter> filterWithName(const std::string& name) = 0;
};

// Registers (or re-registers) a name; Filter::make then asks the constructor for it.
void registerFilterName(const std::string& name, std::shared_ptr<FilterConstructor> constructor,
                        Attributes classAttributes);
// Class attributes of a registered name (empty for built-ins and unknown names).
Attributes classAttributes(const std::string& name);
// All built-in and registered names.
std::vector<std::string> filterNames();

}  // namespace imaging
