/*
 * Keeps one table for the whole process that maps each filter name to either a plain factory or a
 * shared constructor object, along with per-name class attributes, and gives each filter a map of
 * input values read through typed getters. registry() enters the built-ins once, on first use,
 * before any lookup or registration goes ahead. Lookups take the shared lock and registration
 * takes the exclusive one. BuiltinFilter copies its declared defaults into the inputs when it is
 * built and describes each declared input in attributes().
 */
#include "imaging/Filter.h"

#include <mutex>
#include <shared_mutex>

#include "NodeKit.h"

namespace imaging {

void registerBuiltinFilters();  // BuiltinFilters.cpp

namespace {

// Only one way of making applies: make() prefers factory and falls back to constructor, and
// registerFilterName clears factory so that a re-registered name switches to its constructor.
struct Entry {
    detail::FilterFactory factory = nullptr;
    std::shared_ptr<FilterConstructor> constructor;
    Attributes classAttributes;
};

struct Registry {
    std::shared_mutex mutex;
    std::map<std::string, Entry> entries;
};

Registry& storage() {
    static Registry r;
    return r;
}

// The built-ins are entered on first use, so that no static initialisation order matters.
Registry& registry() {
    static std::once_flag builtins;
    std::call_once(builtins, [] { registerBuiltinFilters(); });
    return storage();
}

}  // namespace

const Attributes* AttributeValue::dictionary() const {
    const auto* d = std::get_if<std::shared_ptr<Attributes>>(&value);
    return d ? d->get() : nullptr;
}

std::shared_ptr<Filter> Filter::make(const std::string& name) {
    // The entry is copied out and the lock dropped before making, so a factory or constructor may
    // itself look up or register names without waiting on this lock.
    Entry entry;
    {
        Registry& r = registry();
        std::shared_lock lock(r.mutex);
        const auto it = r.entries.find(name);
        if (it == r.entries.end()) return nullptr;
        entry = it->second;
    }
    if (entry.factory) return entry.factory();
    return entry.constructor ? entry.constructor->filterWithName(name) : nullptr;
}

void Filter::setValue(const std::string& key, Value value) {
    // An empty value deletes the key, so later reads see it as unset and the typed getters return
    // their fallback.
    if (std::holds_alternative<std::monostate>(value))
        inputs_.erase(key);
    else
        inputs_[key] = std::move(value);
}

Value Filter::value(const std::string& key) const {
    const auto it = inputs_.find(key);
    return it == inputs_.end() ? Value{} : it->second;
}

void Filter::setDefaults() {}

Attributes Filter::attributes() const { return {{kAttributeFilterName, name_}}; }

// Accepts double, float or int64; any other stored kind gives fallback, just as an absent key
// does.
double Filter::number(const std::string& key, double fallback) const {
    const auto it = inputs_.find(key);
    if (it == inputs_.end()) return fallback;
    if (const auto* v = std::get_if<double>(&it->second)) return *v;
    if (const auto* v = std::get_if<float>(&it->second)) return *v;
    if (const auto* v = std::get_if<std::int64_t>(&it->second)) return double(*v);
    return fallback;
}

Image Filter::image(const std::string& key) const {
    const auto it = inputs_.find(key);
    if (it == inputs_.end()) return {};
    const auto* v = std::get_if<Image>(&it->second);
    return v ? *v : Image{};
}

Vector Filter::vector(const std::string& key, Vector fallback) const {
    const auto it = inputs_.find(key);
    if (it == inputs_.end()) return fallback;
    const auto* v = std::get_if<Vector>(&it->second);
    return v ? *v : fallback;
}

Color Filter::color(const std::string& key, Color fallback) const {
    const auto it = inputs_.find(key);
    if (it == inputs_.end()) return fallback;
    if (const auto* v = std::get_if<Color>(&it->second)) return *v;
    // A Vector stands in for a colour: its first three components are red, green and blue, and
    // alpha is 1 unless a fourth is present; (0.2, 0.4, 0.6) gives {0.2, 0.4, 0.6, 1}.
    if (const auto* v = std::get_if<Vector>(&it->second))
        return {float((*v)[0]), float((*v)[1]), float((*v)[2]),
                float(v->size() > 3 ? (*v)[3] : 1.0)};
    return fallback;
}

BuiltinFilter::BuiltinFilter(std::string name, std::vector<Input> inputs)
    : Filter(std::move(name)), declared_(std::move(inputs)) {
    // Subclass overrides are not yet reachable during construction, and the call names this
    // version explicitly.
    BuiltinFilter::setDefaults();
}

void BuiltinFilter::setDefaults() {
    // Only inputs that have a default are written; the others keep any value already set.
    for (const auto& in : declared_)
        if (!std::holds_alternative<std::monostate>(in.defaultValue)) inputs_[in.key] = in.defaultValue;
}

Attributes BuiltinFilter::attributes() const {
    Attributes a = Filter::attributes();
    // rfind at position 0 is a starts-with test: the display name drops the first two characters
    // only when the name begins with them.
    a[kAttributeFilterDisplayName] = name().substr(name().rfind("CI", 0) == 0 ? 2 : 0);
    for (const auto& in : declared_) {
        Attributes d{{kAttributeType, in.type}};
        // The kind of default picks the description: none means an image input, a Vector lists its
        // components as strings, a Color gets no default, and anything else is a number with its
        // range.
        if (std::holds_alternative<std::monostate>(in.defaultValue)) {
            d[kAttributeClass] = "CIImage";
        } else if (const auto* v = std::get_if<Vector>(&in.defaultValue)) {
            d[kAttributeClass] = "CIVector";
            std::vector<std::string> parts;
            for (double x : v->values) parts.push_back(std::to_string(x));
            d[kAttributeDefault] = parts;
        } else if (std::holds_alternative<Color>(in.defaultValue)) {
            d[kAttributeClass] = "CIColor";
        } else {
            d[kAttributeClass] = "NSNumber";
            const Value& v = in.defaultValue;
            if (const auto* x = std::get_if<double>(&v)) d[kAttributeDefault] = *x;
            if (const auto* x = std::get_if<float>(&v)) d[kAttributeDefault] = double(*x);
            if (const auto* x = std::get_if<std::int64_t>(&v)) d[kAttributeDefault] = *x;
            d[kAttributeMin] = in.minimum;
            d[kAttributeSliderMin] = in.sliderMin;
            d[kAttributeSliderMax] = in.sliderMax;
        }
        a[in.key] = std::move(d);
    }
    return a;
}

void registerFilterName(const std::string& name, std::shared_ptr<FilterConstructor> constructor,
                        Attributes classAttributes) {
    Registry& r = registry();
    std::unique_lock lock(r.mutex);
    // operator[] inserts or overwrites, so registering an existing name, built-ins included,
    // replaces its whole entry.
    Entry& e = r.entries[name];
    e.factory = nullptr;
    e.constructor = std::move(constructor);
    e.classAttributes = std::move(classAttributes);
}

Attributes classAttributes(const std::string& name) {
    Registry& r = registry();
    std::shared_lock lock(r.mutex);
    const auto it = r.entries.find(name);
    return it == r.entries.end() ? Attributes{} : it->second.classAttributes;
}

std::vector<std::string> filterNames() {
    Registry& r = registry();
    std::shared_lock lock(r.mutex);
    std::vector<std::string> names;
    for (const auto& [name, entry] : r.entries) names.push_back(name);
    return names;
}

namespace detail {
void registerBuiltin(const char* name, FilterFactory factory) {
    // Uses storage(), not registry(), so it never triggers the built-in registration; a call made
    // from within that registration would otherwise re-enter the same call_once.
    Registry& r = storage();
    std::unique_lock lock(r.mutex);
    r.entries[name] = Entry{factory, nullptr, {}};
}
}  // namespace detail

}  // namespace imaging
