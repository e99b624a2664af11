#pragma once
// The machine's model and processor texts, the operating system's version text, and the clocks.
// Linux: DMI product name or device-tree model, /proc/cpuinfo, /etc/os-release, /proc/stat btime,
// /etc/machine-info.

#include "platform/Slot.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace welmo::platform {

class MachineInfo {
  public:
    virtual ~MachineInfo() = default;
    virtual std::optional<std::string> model() = 0;
    virtual std::optional<std::string> processorBrand() = 0;
    virtual std::string osVersion() = 0;
    // The system's name as os-release gives it ("Debian GNU/Linux"); nothing when unknown.
    virtual std::optional<std::string> osName() = 0;
    // The name the owner gave the machine: the pretty host name of /etc/machine-info, else the host
    // name; nothing when both are empty.
    virtual std::optional<std::string> computerName() = 0;
    // Boot time in whole seconds since 1970; nothing when unknown.
    virtual std::optional<int64_t> bootTime() = 0;
    // Seconds since the system started, counting sleep.
    virtual double systemUptime() = 0;
};

// The process-wide instance: the Linux one unless a test put another in the slot.
Slot<MachineInfo>& machineInfoSlot();
inline std::shared_ptr<MachineInfo> machineInfo() {
    return machineInfoSlot().get();
}

std::shared_ptr<MachineInfo> makeLinuxMachineInfo(const std::string& sysRoot, const std::string& procRoot,
                                                  const std::string& etcRoot);

} // namespace welmo::platform
