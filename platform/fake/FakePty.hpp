#pragma once

#include "platform/Pty.hpp"

#include <map>
#include <mutex>
#include <set>
#include <utility>

namespace welmo::platform::fake {

// Programs that never run: each "terminal" is a socket pair whose far end the test holds, so it
// writes the program's output and reads what was typed. Signals are recorded, never sent, and end
// a program when they are among `fatalSignals`.
class FakePty final : public Pty {
  public:
    FakePty();
    ~FakePty() override;

    std::optional<PtyChild> spawn(const PtyProgram& program, int* error) const override;
    bool setWindowSize(int master, uint16_t cols, uint16_t rows) const override;
    pid_t foregroundGroup(int master) const override;
    std::optional<std::string> processName(pid_t pid) const override;
    bool signalGroup(pid_t group, int signal) const override;
    std::optional<ProgramEnd> reap(pid_t pid) const override;

    // What the test sets.
    void failSpawns(int error);
    void setFatalSignals(std::set<int> signals);
    void setForeground(pid_t pid, pid_t group);
    void setName(pid_t pid, std::string name);
    void end(pid_t pid, ProgramEnd how) const;

    // What the test reads.
    std::vector<PtyProgram> programs() const;
    std::vector<pid_t> pids() const;
    // The program's side of its terminal; -1 for an unknown pid.
    int programSide(pid_t pid) const;
    std::vector<std::pair<pid_t, int>> signals() const;                      // (group, signal)
    std::vector<std::pair<uint16_t, uint16_t>> windowSizes(pid_t pid) const; // (cols, rows)

  private:
    struct Program {
        PtyProgram spec;
        int master = -1;
        int programSide = -1;
        int exitRead = -1;
        int exitWrite = -1;
        pid_t foreground = 0;
        std::optional<ProgramEnd> ended;
        bool reaped = false;
        std::vector<std::pair<uint16_t, uint16_t>> sizes;
    };
    const Program* byMaster(int master) const;

    mutable std::mutex mutex_;
    mutable std::map<pid_t, Program> programs_;
    mutable std::vector<pid_t> order_;
    mutable std::vector<std::pair<pid_t, int>> signals_;
    mutable pid_t nextPid_;
    std::map<pid_t, std::string> names_;
    std::set<int> fatal_;
    int spawnError_ = 0;
};

} // namespace welmo::platform::fake
