#pragma once
// Programs on pseudo-terminals: a program started as the leader of a new session whose
// controlling terminal is a new pseudo-terminal, its window size, its foreground process group,
// signals to its process groups and how it ended.

#include "platform/Slot.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace welmo::platform {

struct PtyProgram {
    std::string executable;
    std::string argumentZero;
    std::vector<std::string> arguments;   // after argument zero
    std::vector<std::string> environment; // "NAME=value", the whole environment
    std::string directory;
    uint16_t cols = 80;
    uint16_t rows = 24;
};

struct PtyChild {
    int master = -1;    // the host's side, non-blocking and close-on-exec; the caller closes it
    pid_t pid = -1;     // also the program's process group and session
    int exitWatch = -1; // readable once the program has ended; -1 when the system has none
};

// How a program ended: an exit status, or the signal that ended it.
struct ProgramEnd {
    std::optional<int> exitStatus;
    std::optional<int> signal;
    bool operator==(const ProgramEnd&) const = default;
};

class Pty {
  public:
    virtual ~Pty() = default;
    // Nothing (with errno in `error`) when no pseudo-terminal could be opened or the program not
    // started. Signals start at their defaults and unblocked, whatever this process ignores.
    virtual std::optional<PtyChild> spawn(const PtyProgram& program, int* error) const = 0;
    virtual bool setWindowSize(int master, uint16_t cols, uint16_t rows) const = 0;
    // The terminal's foreground process group; 0 or less when there is none.
    virtual pid_t foregroundGroup(int master) const = 0;
    // The short name of a process, as the kernel keeps it; nothing once it is gone.
    virtual std::optional<std::string> processName(pid_t pid) const = 0;
    virtual bool signalGroup(pid_t group, int signal) const = 0;
    // Collects a program that has ended (once); nothing while it runs.
    virtual std::optional<ProgramEnd> reap(pid_t pid) const = 0;
};

// The process-wide instance: the Linux one unless a test put another in the slot.
Slot<const Pty>& ptySlot();
inline std::shared_ptr<const Pty> pty() {
    return ptySlot().get();
}

std::shared_ptr<const Pty> makeLinuxPty();

} // namespace welmo::platform
