#pragma once
// The hwmon devices under a sysfs root, in a stable order: by driver name, then device path, so a
// channel keeps its place whatever hwmonN the kernel gave it this boot.

#include <string>
#include <vector>

namespace welmo::platform::hwmon {

struct Device {
    std::string folder;     // the hwmonN folder
    std::string name;       // the driver's "name"
    std::string devicePath; // the device's resolved path below the sysfs root
};

std::vector<Device> devices(const std::string& sysRoot);

// Channel numbers N of files "<prefix>N<suffix>" in a device folder ("temp", "_input"), ascending.
std::vector<int> channels(const std::string& folder, const std::string& prefix, const std::string& suffix);

// The processor and graphics drivers, whose temperatures count as processor and graphics sensors.
bool isProcessorDriver(const std::string& name);
bool isGraphicsDriver(const std::string& name);

} // namespace welmo::platform::hwmon
