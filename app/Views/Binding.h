// A two-way reference to a value that someone else owns (a screen's state): a getter and a setter.
// The owner outlives every binding it hands out, or the setter checks that it still lives.
#pragma once

#include <functional>
#include <memory>

namespace qv {

template <class T>
struct Binding {
    std::function<T()> get;
    std::function<void(T)> set;

    T wrappedValue() const { return get ? get() : T{}; }
    void setWrappedValue(T value) const {
        if (set) set(std::move(value));
    }

    // A binding onto a value held by a shared owner; the value lives as long as any binding does.
    static Binding stored(std::shared_ptr<T> storage) {
        return {[storage] { return *storage; },
                [storage](T value) { *storage = std::move(value); }};
    }
};

}  // namespace qv
