#pragma once
// One line of /proc/<pid>/stat, taken apart in a single pass: the reader goes over every process
// every few seconds, so the parse makes no copies and no temporaries.

#include <cstdint>
#include <optional>
#include <string_view>

namespace welmo::platform::linuxfs {

// What the monitor needs of the line: the record itself, and what tells whether the process's
// memory can have changed since it was last read.
struct StatLine {
    std::string_view comm;
    char state = 0;
    std::optional<int32_t> ppid;
    uint64_t flags = 0;
    uint64_t minorFaults = 0;
    uint64_t majorFaults = 0;
    std::optional<uint64_t> userTicks;
    std::optional<uint64_t> systemTicks;
    std::optional<uint64_t> startTicks;
    uint64_t virtualBytes = 0;
    uint64_t residentPages = 0;
    // Where the program and its stack lie: another program started in the process lies elsewhere.
    uint64_t startCode = 0;
    uint64_t endCode = 0;
    uint64_t startStack = 0;
    uint64_t threads = 0;
    // Where the arguments and the environment lie, read only for a process laid out without
    // randomization (its flags say so), where they tell one program from the next; else 0.
    uint64_t argStart = 0;
    uint64_t argEnd = 0;
    uint64_t envStart = 0;
    uint64_t envEnd = 0;
};

// Nothing when the line has no name in parentheses. A field that is missing or no number (or out
// of range) is absent where the record has an optional, else 0. The name views into `text`.
std::optional<StatLine> parseStat(std::string_view text);

} // namespace welmo::platform::linuxfs
