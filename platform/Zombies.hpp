#pragma once
// The kernel's process list with each process's state, as the zombie count reads it.

#include "platform/Slot.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace welmo::platform {

struct KernelProcess {
    int32_t pid = 0;
    int32_t ppid = 0;
    std::string name; // the kernel's command name (at most 15 bytes on Linux)
    bool zombie = false;
    bool operator==(const KernelProcess&) const = default;
};

class Zombies {
  public:
    virtual ~Zombies() = default;
    // Every process in one pass, in the kernel's order; nothing when the list cannot be read.
    virtual std::optional<std::vector<KernelProcess>> kernelProcesses() const = 0;
};

// The process-wide instance: the Linux one unless a test put another in the slot.
Slot<const Zombies>& zombiesSlot();
inline std::shared_ptr<const Zombies> zombies() {
    return zombiesSlot().get();
}

// Reads procRoot/<pid>/stat; procRoot is "/proc" outside tests.
std::shared_ptr<const Zombies> makeLinuxZombies(std::string procRoot = "/proc");

} // namespace welmo::platform
