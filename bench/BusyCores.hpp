#pragma once
// A benchmark's sides on one core of the machine, and busy loops on every other core: the machine
// busy elsewhere, as a build makes it, without the build's own coming and going.

#include <cerrno>
#include <csignal>
#include <sched.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace welmo::bench {

// The cores this program may run on, in order.
inline std::vector<int> allowedCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> out;
    if (::sched_getaffinity(0, sizeof set, &set) != 0) {
        return out;
    }
    for (int c = 0; c < CPU_SETSIZE; ++c) {
        if (CPU_ISSET(c, &set)) {
            out.push_back(c);
        }
    }
    return out;
}

// Keeps the calling thread, and what it starts from now on, on `core`.
inline bool pinTo(int core) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(core, &set);
    return ::sched_setaffinity(0, sizeof set, &set) == 0;
}

// A process spinning on each core of `cores` until the object goes; none where `cores` is empty.
class BusyLoops {
  public:
    explicit BusyLoops(const std::vector<int>& cores) {
        const pid_t parent = ::getpid();
        for (int core : cores) {
            pid_t pid = ::fork();
            if (pid == 0) {
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                if (::getppid() != parent || !pinTo(core)) {
                    ::_exit(0);
                }
                volatile unsigned long spins = 0;
                for (;;) {
                    spins = spins + 1;
                }
            }
            if (pid > 0) {
                pids_.push_back(pid);
            }
        }
    }
    ~BusyLoops() {
        for (pid_t pid : pids_) {
            ::kill(pid, SIGKILL);
        }
        for (pid_t pid : pids_) {
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
    }
    BusyLoops(const BusyLoops&) = delete;
    BusyLoops& operator=(const BusyLoops&) = delete;

    size_t size() const { return pids_.size(); }

  private:
    std::vector<pid_t> pids_;
};

// Every allowed core but `core`, for the busy loops.
inline std::vector<int> coresBut(int core) {
    std::vector<int> out;
    for (int c : allowedCores()) {
        if (c != core) {
            out.push_back(c);
        }
    }
    return out;
}

// "--cpu=N" among the arguments, taken out: the core the sides are kept on; otherwise the last
// allowed core. -1 when N is not an allowed core.
inline int measuredCore(std::vector<std::string>& args) {
    const auto cores = allowedCores();
    int core = cores.empty() ? -1 : cores.back();
    for (auto it = args.begin(); it != args.end(); ++it) {
        if (it->rfind("--cpu=", 0) == 0) {
            const std::string n = it->substr(6);
            const bool digits =
                !n.empty() && n.size() <= 6 && n.find_first_not_of("0123456789") == std::string::npos;
            core = digits ? std::stoi(n) : -1;
            args.erase(it);
            break;
        }
    }
    for (int c : cores) {
        if (c == core) {
            return core;
        }
    }
    return -1;
}

} // namespace welmo::bench
