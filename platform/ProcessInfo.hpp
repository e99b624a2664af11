#pragma once
// The kernel's process table: pids, the record of each process (with its processor time and
// memory), the slower executable and command line, and which processes adopt orphans. The one
// service every reader of processes goes through; Linux answers from /proc.

#include "platform/Slot.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace welmo::platform {

struct ProcessCommandLine {
    // The executable as the process was started (through a link, the link's path), else the file
    // itself; empty when it cannot be read. Bytes as the kernel gives them.
    std::string path;
    // Every argument, the program name first; bytes as the kernel gives them.
    std::vector<std::string> arguments;
};

struct ProcessUsage {
    // User plus system processor time.
    uint64_t cpuNanos = 0;
    // Memory the process alone holds: anonymous resident plus swapped out.
    uint64_t footprint = 0;
    bool operator==(const ProcessUsage&) const = default;
};

// The kernel's record of one process. On Linux the processor time and the memory come with the
// rest from the process's own small files, so the record gives them too.
struct ProcessBasics {
    // The kernel's short name of the process.
    std::string name;
    int32_t ppid = 0;
    // The effective user id: whose the process is.
    uint32_t uid = 0;
    // Whole seconds since 1970.
    uint64_t startTime = 0;
    // Ended, but not yet reaped by its parent.
    bool zombie = false;
    // A thread of the kernel's own: no program file and no command line to read.
    bool kernelThread = false;
    // Absent when the kernel did not give them.
    std::optional<ProcessUsage> usage;
    // Tells the programs one process runs apart: another program started in it (exec), or the same
    // one started again with other arguments, gives another value, whatever the name. In a process
    // laid out without randomization, the same program started again with arguments exactly as
    // long, from a file that cannot be watched (or a copy of the one it ran), may give another
    // value only some passes later (on Linux at most ten).
    uint64_t program = 0;
    bool operator==(const ProcessBasics&) const = default;
};

// What a walk up from a process to its ancestors needs of each: less than its whole record.
struct ProcessLink {
    // The kernel's short name of the process; with `nameUnread`, not read yet: kernelName() gives it.
    std::string name;
    int32_t ppid = 0;
    // The effective user id: whose the process is.
    uint32_t uid = 0;
    bool kernelThread = false;
    // Left to kernelName(): a walk names the user's own processes by their program.
    bool nameUnread = false;
    bool operator==(const ProcessLink&) const = default;
};

// One process of a pass over the whole table.
struct ProcessEntry {
    int32_t pid = 0;
    ProcessBasics basics;
};

// The kernel's short record of one process, as the zombie count reads it.
struct KernelProcess {
    int32_t pid = 0;
    int32_t ppid = 0;
    std::string name; // the kernel's command name (at most 15 bytes on Linux)
    bool zombie = false;
    bool operator==(const KernelProcess&) const = default;
};

class ProcessInfo {
  public:
    virtual ~ProcessInfo() = default;
    // Every pid of at least 1, in the kernel's order.
    virtual std::vector<int32_t> allPids() const = 0;
    // Nothing when the process has gone or its record cannot be read.
    virtual std::optional<ProcessBasics> basics(int32_t pid) const = 0;
    // The record of every process that has one, in the kernel's order: what basics() gives for
    // each pid of allPids(). A reader may keep what it read of each process between passes and
    // read again only what can have changed since.
    virtual std::vector<ProcessEntry> everyProcess() const;
    // The name, parent and user of one process, as a pass over the table would give them; nothing
    // when the process has gone. Reads fewer of its files than basics() (no times, no memory).
    virtual std::optional<ProcessLink> link(int32_t pid) const;
    // The kernel's short name of one process, as basics() gives it; nothing when it has gone.
    virtual std::optional<std::string> kernelName(int32_t pid) const;
    // Every process's short record in one pass; nothing when the list cannot be read.
    virtual std::optional<std::vector<KernelProcess>> kernelProcesses() const = 0;
    // Nothing when neither the executable nor the arguments can be read. The one query that may
    // wait on the process itself (a process stuck in the kernel can hold it up).
    virtual std::optional<ProcessCommandLine> commandLine(int32_t pid) const = 0;
    // The same for a caller that takes only the last part of the path (the program's name): where
    // the first argument already ends in the name of the running file, the path may be that file
    // instead of the one the process was started as, which costs a search to find.
    virtual std::optional<ProcessCommandLine> commandLineForName(int32_t pid) const {
        return commandLine(pid);
    }
    // True when a process whose parent is `pid` has been re-parented to it, not started by it: on
    // Linux pid 1, or the user's own service manager (`systemd --user`), the subreaper of a
    // desktop session.
    virtual bool isReaper(int32_t pid) const = 0;
    // The process the system holds responsible for a pid; absent where the system has no such query.
    virtual bool hasResponsibilityQuery() const = 0;
    virtual int32_t responsiblePid(int32_t pid) const = 0;
    // The real user id of this program.
    virtual uint32_t currentUid() const = 0;
    // The process's current folder; nothing when it cannot be read (another user's process).
    virtual std::optional<std::string> currentDirectory(int32_t) const { return std::nullopt; }

    // A reader that reads the table once and ends (the status command) may keep in `file`, from
    // one of its runs to the next, what each process was started as and with: its path and
    // command line cost more to read than the rest of its record, and a process keeps them while
    // it runs the program it started. Call before the first pass; readers that stay keep what
    // they read anyway. From then on commandLine() knows a process as the last pass saw it: ask
    // after a pass. The file holds command lines: it belongs in a folder private to the user.
    virtual void rememberStartsIn(const std::string& /*file*/) const {}
    // Writes to that file what the processes of the last pass were started as.
    virtual void saveStarts() const {}
};

// The process-wide instance: the Linux one unless a test put another in the slot.
Slot<const ProcessInfo>& processInfoSlot();
inline std::shared_ptr<const ProcessInfo> processInfo() {
    return processInfoSlot().get();
}

std::shared_ptr<const ProcessInfo> makeLinuxProcessInfo();
// The same, reading the process files under `root` + "/proc" (fixture trees in tests).
std::shared_ptr<const ProcessInfo> makeLinuxProcessInfo(const std::string& root);

} // namespace welmo::platform
