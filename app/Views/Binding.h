// A two-way reference to a value that someone else owns (a screen's state): a getter and a setter.
// The owner outlives every binding it hands out, or the setter checks that it still lives.
#pragma once

#include <functional>

namespace qv {

template <class T>
struct Binding {
    std::function<T()> get;
    std::function<void(T)> set;

    T wrappedValue() const { return get ? get() : T{}; }
    void setWrappedValue(T value) const {
        if (set) set(std::move(value));
    }
};

}  // namespace qv
