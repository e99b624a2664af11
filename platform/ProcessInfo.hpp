#pragma once
// The kernel's process table: pids, the short record of each process, and the slower details
// (executable, command line, processor time, memory). Linux answers from /proc.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct ProcessBasics {
    // The kernel's short name of the process.
    std::string name;
    int32_t ppid = 0;
    // The real user id.
    uint32_t uid = 0;
    // Whole seconds since 1970.
    uint64_t startTime = 0;
};

struct ProcessCommandLine {
    // The executable; empty when it cannot be read. Bytes as the kernel gives them.
    std::string path;
    // Every argument, the program name first; bytes as the kernel gives them.
    std::vector<std::string> arguments;
};

struct ProcessUsage {
    // User plus system processor time.
    uint64_t cpuNanos = 0;
    // Memory the process alone holds: anonymous resident plus swapped out.
    uint64_t footprint = 0;
};

class ProcessInfo {
public:
    virtual ~ProcessInfo() = default;
    // Every pid of at least 1, in the kernel's order.
    virtual std::vector<int32_t> allPids() const = 0;
    virtual std::optional<ProcessBasics> basics(int32_t pid) const = 0;
    // Nothing when neither the executable nor the arguments can be read.
    virtual std::optional<ProcessCommandLine> commandLine(int32_t pid) const = 0;
    virtual std::optional<ProcessUsage> usage(int32_t pid) const = 0;
    // The process the system holds responsible for a pid; absent where the system has no such query.
    virtual bool hasResponsibilityQuery() const = 0;
    virtual int32_t responsiblePid(int32_t pid) const = 0;
    // The real user id of this program.
    virtual uint32_t currentUid() const = 0;
};

// The process-wide instance: the Linux one unless a test installed another. Callers that hand it
// to other threads keep the pointer, so a replacement never pulls it from under them.
std::shared_ptr<const ProcessInfo> processInfo();
void setProcessInfo(std::shared_ptr<const ProcessInfo> info);

std::shared_ptr<const ProcessInfo> makeLinuxProcessInfo();
// The same, reading the process files under `root` + "/proc" (fixture trees in tests).
std::shared_ptr<const ProcessInfo> makeLinuxProcessInfo(const std::string& root);

} // namespace platform
