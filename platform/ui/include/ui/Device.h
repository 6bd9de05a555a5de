// The device the application runs on, as a feedback mail describes it: the machine's name and the
// system's version.
#pragma once

#include <QString>
#include <optional>

namespace ui {

struct DeviceInfo {
    QString name;
    QString systemVersion;
};

class Device {
  public:
    // The host name and the system's product version, unless tests have set a device.
    static DeviceInfo current();
    // Tests give a fixed device; nullopt restores the real one.
    static void setCurrentForTesting(std::optional<DeviceInfo> device);
};

}  // namespace ui
