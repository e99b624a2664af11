#pragma once
// What the idle benchmark reads of a running process: its processor time to the nanosecond, its
// resident memory, its children, the status file it replaces each cycle, and the machine's load.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace welmo::app_idle {

using Clock = std::chrono::steady_clock;

// The resident memory of /proc/<pid>/status (VmRSS) in MB; nothing once it has gone.
std::optional<double> residentMB(pid_t pid);

// The processor time one process spends from start() on, to the nanosecond: the sum of its threads'
// run times (/proc/<pid>/task/*/schedstat), a thread that ends counted up to where it was last seen.
// The ticks of /proc/<pid>/stat are sampled at the timer interrupt: they miss much of a program
// whose threads wake briefly, and would set the application against top with a bias of its own.
// Where the kernel keeps no run times, the ticks are all there is.
class RunTime {
  public:
    explicit RunTime(pid_t pid) : pid_(pid) {}

    // Reads every thread now; false once the process has gone.
    bool look();
    void start();
    double seconds() const;
    // The run time of the threads called `name` alone (as /proc/<pid>/task/*/comm gives it).
    double seconds(const std::string& name) const;
    bool fromTicks() const { return ticks_; }

  private:
    pid_t pid_;
    std::map<int, uint64_t> threads_;
    std::map<int, uint64_t> threadsAtStart_;
    std::map<int, std::string> names_;
    bool ticks_ = false;
    double lastTicks_ = 0;
    double ticksAtStart_ = 0;
};

// Whether `done` held within 30 s, looked at ten times a second.
bool waitUntil(const std::function<bool()>& done);

// The file's inode, 0 while there is none: the status file is replaced whole at every cycle.
ino_t inodeOf(const std::string& path);

// Whether the application finished `cycles` more sampling cycles, each replacing the status file.
bool cyclesPass(const std::string& statusFile, int cycles);

std::vector<pid_t> childrenOf(pid_t pid);

// The numeric entries of the /proc folder at `proc`.
size_t processesIn(const std::string& proc);

// The machine's load over the last minute, as /proc/loadavg gives it.
std::string machineLoad();

} // namespace welmo::app_idle
