// A layer's settings that tests set and that are otherwise read once, on first use, from the
// environment. Any thread.
#pragma once

#include <mutex>
#include <optional>

namespace foundation {

template <class Settings, Settings (*fromEnvironment)()>
class Configured {
  public:
    void set(const Settings& settings) {
        std::lock_guard lock(mutex_);
        settings_ = settings;
    }
    Settings get() {
        std::lock_guard lock(mutex_);
        if (!settings_) settings_ = fromEnvironment();
        return *settings_;
    }

  private:
    std::mutex mutex_;
    std::optional<Settings> settings_;
};

}  // namespace foundation
