#pragma once
// The key-level operations of the system management controller: key count, key at index, key info,
// and raw reads and writes. Keys and type codes travel as four-byte codes, first character highest.
// Linux answers from hwmon; the fake stores raw bytes.

#include "platform/Slot.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace welmo::platform {

struct SMCKeyInfo {
    uint32_t size = 0;
    uint32_t type = 0; // type code, e.g. 'flt '
    uint8_t attributes = 0;
};

class SMCClient {
  public:
    virtual ~SMCClient() = default;
    virtual uint32_t keyCount() = 0;
    virtual std::optional<uint32_t> keyAtIndex(uint32_t index) = 0;
    virtual std::optional<SMCKeyInfo> keyInfo(uint32_t key) = 0;
    // The first `size` bytes of the key's value; nothing when the key is unknown or the read fails.
    virtual std::optional<std::vector<uint8_t>> readBytes(uint32_t key, uint32_t size) = 0;
    // True only when the controller took the value.
    virtual bool writeBytes(uint32_t key, std::span<const uint8_t> bytes) = 0;
};

// The client of this machine, or nothing when the machine has no controller to talk to (no hwmon
// class at all). A test may put its own in the slot, or nullptr for none.
Slot<SMCClient>& smcClientSlot();
inline std::shared_ptr<SMCClient> smcClient() {
    return smcClientSlot().get();
}

// hwmon under sysRoot (normally "/sys"); nothing when sysRoot/class/hwmon is missing.
std::shared_ptr<SMCClient> openLinuxSMCClient(const std::string& sysRoot);

} // namespace welmo::platform
