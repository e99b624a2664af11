/*
 * Stands in for a pseudo-terminal host. Spawn gives each program a socket pair and a non-blocking
 * exit pipe, and records it under a rising fake pid. The host gets the master end and a duplicate
 * of the pipe's read end. A program ends once, through end() or a fatal signal to its pid, and
 * that writes a byte to the exit pipe so the watcher wakes; reap then returns that end exactly
 * once. Apart from construction and destruction, every public call locks one mutex, and tests read
 * back window sizes, signals and spawn order.
 */
#include "platform/fake/FakePty.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

namespace welmo::platform::fake {

// Far above any pid the kernel hands out, so a stray real signal could reach nobody.
FakePty::FakePty() : nextPid_(0x40000000), fatal_{SIGHUP, SIGTERM, SIGKILL} {}

// Closes only the fake's own ends; the master and the duplicated exit descriptor belong to the
// host and stay open.
FakePty::~FakePty() {
    for (auto& [pid, p] : programs_) {
        for (int fd : {p.programSide, p.exitRead, p.exitWrite}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
}

std::optional<PtyChild> FakePty::spawn(const PtyProgram& program, int* error) const {
    std::lock_guard lock(mutex_);
    // A failure set by failSpawns is reported through `error` and fails every spawn until it is
    // set back to 0.
    if (spawnError_ != 0) {
        if (error) {
            *error = spawnError_;
        }
        return std::nullopt;
    }
    int pair[2];
    int exitPipe[2];
    // If the socket or pipe call fails, no child is returned and `error` is left untouched.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        return std::nullopt;
    }
    if (::pipe2(exitPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        ::close(pair[0]);
        ::close(pair[1]);
        return std::nullopt;
    }
    ::fcntl(pair[0], F_SETFL, O_NONBLOCK);
    // Pids only grow, so pid order in programs_ is also spawn order.
    pid_t pid = nextPid_++;
    Program p;
    p.spec = program;
    p.master = pair[0];
    p.programSide = pair[1];
    p.exitRead = exitPipe[0];
    p.exitWrite = exitPipe[1];
    // A new program leads its own foreground group until setForeground says otherwise.
    p.foreground = pid;
    // The starting size is the first entry, so windowSizes lists it before any resize.
    p.sizes.emplace_back(program.cols, program.rows);
    programs_[pid] = std::move(p);
    order_.push_back(pid);
    PtyChild child;
    child.master = pair[0];
    child.pid = pid;
    // The watcher owns what it is given; the fake keeps its own end of the pipe.
    child.exitWatch = ::fcntl(exitPipe[0], F_DUPFD_CLOEXEC, 0);
    return child;
}

// Newest first: the number of a master the host has closed may come back for a later program.
const FakePty::Program* FakePty::byMaster(int master) const {
    // The map is ordered by pid and pids rise, so walking it backwards finds the newest program
    // first.
    for (auto it = programs_.rbegin(); it != programs_.rend(); ++it) {
        if (it->second.master == master) {
            return &it->second;
        }
    }
    return nullptr;
}

bool FakePty::setWindowSize(int master, uint16_t cols, uint16_t rows) const {
    std::lock_guard lock(mutex_);
    // The cast is needed because byMaster returns a const pointer; the record lives in the mutable
    // map.
    auto* p = const_cast<Program*>(byMaster(master));
    if (!p) {
        return false;
    }
    p->sizes.emplace_back(cols, rows);
    return true;
}

pid_t FakePty::foregroundGroup(int master) const {
    std::lock_guard lock(mutex_);
    auto* p = byMaster(master);
    return p ? p->foreground : -1;
}

std::optional<std::string> FakePty::processName(pid_t pid) const {
    std::lock_guard lock(mutex_);
    auto it = names_.find(pid);
    if (it == names_.end()) {
        return std::nullopt;
    }
    return it->second;
}

bool FakePty::signalGroup(pid_t group, int signal) const {
    bool fatal;
    {
        std::lock_guard lock(mutex_);
        signals_.emplace_back(group, signal);
        // Only a fatal signal sent to a pid that spawn made ends a program; every signal is
        // recorded either way.
        fatal = fatal_.count(signal) > 0 && programs_.count(group) > 0;
    }
    // end() takes the same non-recursive mutex, so the lock above has to be released first.
    if (fatal) {
        ProgramEnd how;
        how.signal = signal;
        end(group, how);
    }
    return true;
}

std::optional<ProgramEnd> FakePty::reap(pid_t pid) const {
    std::lock_guard lock(mutex_);
    auto it = programs_.find(pid);
    // There is no result before the program ends, and none after the first reap.
    if (it == programs_.end() || !it->second.ended || it->second.reaped) {
        return std::nullopt;
    }
    it->second.reaped = true;
    return it->second.ended;
}

void FakePty::failSpawns(int error) {
    std::lock_guard lock(mutex_);
    spawnError_ = error;
}

void FakePty::setFatalSignals(std::set<int> signals) {
    std::lock_guard lock(mutex_);
    fatal_ = std::move(signals);
}

void FakePty::setForeground(pid_t pid, pid_t group) {
    std::lock_guard lock(mutex_);
    programs_[pid].foreground = group;
}

void FakePty::setName(pid_t pid, std::string name) {
    std::lock_guard lock(mutex_);
    names_[pid] = std::move(name);
}

void FakePty::end(pid_t pid, ProgramEnd how) const {
    std::lock_guard lock(mutex_);
    auto it = programs_.find(pid);
    // A second end is ignored, so the first way of ending is kept and the pipe gets a single byte.
    if (it == programs_.end() || it->second.ended) {
        return;
    }
    it->second.ended = how;
    char byte = 1;
    (void)!::write(it->second.exitWrite, &byte, 1);
}

std::vector<PtyProgram> FakePty::programs() const {
    std::lock_guard lock(mutex_);
    std::vector<PtyProgram> out;
    for (pid_t pid : order_) {
        out.push_back(programs_.at(pid).spec);
    }
    return out;
}

std::vector<pid_t> FakePty::pids() const {
    std::lock_guard lock(mutex_);
    return order_;
}

int FakePty::programSide(pid_t pid) const {
    std::lock_guard lock(mutex_);
    auto it = programs_.find(pid);
    return it == programs_.end() ? -1 : it->second.programSide;
}

std::vector<std::pair<pid_t, int>> FakePty::signals() const {
    std::lock_guard lock(mutex_);
    return signals_;
}

std::vector<std::pair<uint16_t, uint16_t>> FakePty::windowSizes(pid_t pid) const {
    std::lock_guard lock(mutex_);
    auto it = programs_.find(pid);
    return it == programs_.end() ? std::vector<std::pair<uint16_t, uint16_t>>{} : it->second.sizes;
}

} // namespace welmo::platform::fake
