/*
 * Returns this machine's host name and product version from QSysInfo, or a copy of the override a
 * test set; setting nullopt brings back the live values.
 */
#include "ui/Device.h"

#include <QSysInfo>
#include <mutex>

namespace ui {

namespace {
std::mutex gMutex;
std::optional<DeviceInfo> gOverride;
}  // namespace

DeviceInfo Device::current() {
    {
        std::lock_guard lock(gMutex);
        if (gOverride) return *gOverride;
    }
    return {QSysInfo::machineHostName(), QSysInfo::productVersion()};
}

void Device::setCurrentForTesting(std::optional<DeviceInfo> device) {
    std::lock_guard lock(gMutex);
    gOverride = std::move(device);
}

}  // namespace ui
