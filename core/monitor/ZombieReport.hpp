#pragma once
// Zombie processes of the whole machine, counted by the parents that hold them.

#include "core/common/Record.hpp"
#include "platform/ProcessInfo.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace welmo {

struct ZombieReport {
    struct Parent {
        int32_t pid = 0;
        std::string name; // the parent's command name, "?" when it was not in the list
        int64_t count = 0;
        bool operator==(const Parent&) const = default;
    };

    int64_t count = 0;
    std::vector<Parent> parents; // at most 3, most zombies first

    // One pass over the kernel's process list; an unreadable list gives an empty report.
    static ZombieReport read();
    static ZombieReport read(const platform::ProcessInfo& source);
    static ZombieReport fromProcesses(const std::vector<platform::KernelProcess>& processes);

    bool operator==(const ZombieReport&) const = default;
};

WELMO_RECORD(ZombieReport::Parent);
WELMO_RECORD(ZombieReport);

} // namespace welmo
