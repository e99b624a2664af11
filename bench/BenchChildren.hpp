#pragma once
// What the process benchmarks share: children whose processor time the kernel reports when they
// are reaped, baseline runs retried when they fail (a failed run is never counted), sleeping
// processes that raise the process count, and spreads of figures.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/personality.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace welmo::bench {

inline double seconds(const timeval& t) {
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

inline double monotonic() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The processor time of this process so far, all its threads, ended ones included.
inline double ownCPU() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return seconds(u.ru_utime) + seconds(u.ru_stime);
}

struct Finished {
    // Exited with 0, or ended by the signal the benchmark sent.
    bool ok = false;
    // User plus system seconds of the child, as the kernel counted them.
    double cpu = 0;
    double wall = 0;
};

// A program started with the parent's environment plus `extra` ("K=V", later ones win); its
// output goes to /dev/null unless `showOutput`.
class Child {
  public:
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& extra = {},
          bool showOutput = false) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string entry = *e;
            bool replaced = std::any_of(extra.begin(), extra.end(), [&](const std::string& x) {
                return x.substr(0, x.find('=') + 1) == entry.substr(0, entry.find('=') + 1);
            });
            if (!replaced) {
                env.push_back(entry);
            }
        }
        env.insert(env.end(), extra.begin(), extra.end());
        std::vector<char*> args;
        for (const auto& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& e : env) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        if (!showOutput) {
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
            posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        }
        start_ = monotonic();
        if (::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (pid_ > 0) {
            stop(SIGKILL);
        }
    }

    bool started() const { return pid_ > 0; }

    // Waits for the child to end by itself.
    Finished wait() { return reap(0); }

    // Ends the child with `signal`; a child that ended before on its own counts as it ended.
    Finished stop(int signal = SIGTERM) {
        if (pid_ <= 0) {
            return {};
        }
        int status = 0;
        rusage u{};
        if (::wait4(pid_, &status, WNOHANG, &u) == pid_) {
            pid_ = -1;
            return finished(status, u, 0);
        }
        ::kill(pid_, signal);
        return reap(signal);
    }

  private:
    Finished reap(int sent) {
        int status = 0;
        rusage u{};
        while (::wait4(pid_, &status, 0, &u) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return finished(status, u, sent);
    }

    Finished finished(int status, const rusage& u, int sent) const {
        Finished f;
        const bool exitedWell = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        // Once sent the signal, a child may end by it or leave on its own account.
        const bool stopped = sent && ((WIFSIGNALED(status) && WTERMSIG(status) == sent) || WIFEXITED(status));
        f.ok = exitedWell || stopped;
        f.cpu = seconds(u.ru_utime) + seconds(u.ru_stime);
        f.wall = monotonic() - start_;
        return f;
    }

    pid_t pid_ = -1;
    double start_ = 0;
};

// A program run to its end; a failed run is run again, at most `tries` times, and only counted
// in `failures`.
inline std::optional<Finished> runRetried(const std::vector<std::string>& argv,
                                          const std::vector<std::string>& extra, int tries, int& failures) {
    for (int i = 0; i < tries; ++i) {
        Child child(argv, extra);
        if (!child.started()) {
            ++failures;
            continue;
        }
        auto f = child.wait();
        if (f.ok) {
            return f;
        }
        ++failures;
    }
    return std::nullopt;
}

// Children that each run `program` with `arguments` (without address randomization, as `setarch -R`
// starts one, with `fixedLayout`), die with this program whatever happens to it, and are reaped when
// it ends. One whose program cannot start stays, paused.
class Children {
  public:
    Children(int count, const std::string& program, const std::vector<std::string>& arguments,
             bool fixedLayout = false, const char* what = "children") {
        const pid_t parent = ::getpid();
        std::vector<std::string> copies = arguments;
        std::vector<char*> argv;
        for (auto& a : copies) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        for (int i = 0; i < count; ++i) {
            pid_t pid = ::fork();
            if (pid == 0) {
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                if (::getppid() != parent) {
                    ::_exit(0);
                }
                const int persona = fixedLayout ? ::personality(0xffffffff) : 0;
                if (!fixedLayout ||
                    (persona != -1 && ::personality(unsigned(persona) | ADDR_NO_RANDOMIZE) != -1)) {
                    ::execve(program.c_str(), argv.data(), environ);
                }
                for (;;) {
                    ::pause();
                }
            }
            if (pid < 0) {
                std::fprintf(stderr, "could only start %d %s\n", i, what);
                break;
            }
            pids_.push_back(pid);
        }
    }
    Children(const Children&) = delete;
    Children& operator=(const Children&) = delete;
    ~Children() {
        for (pid_t pid : pids_) {
            ::kill(pid, SIGKILL);
        }
        for (pid_t pid : pids_) {
            ::waitpid(pid, nullptr, 0);
        }
    }
    size_t size() const { return pids_.size(); }

  private:
    std::vector<pid_t> pids_;
};

// Sleeping children. Each runs the system's sleep program, as a shell starts one: a machine's
// processes are programs of their own, not copies of one large one.
class Sleepers : public Children {
  public:
    // Not "forever": Qt keeps that name as a macro.
    explicit Sleepers(int count)
        : Children(count, "/bin/sleep", {"sleep", "infinity"}, false, "sleeping processes") {}
};

// The processes of the machine now: the numeric entries of /proc.
inline size_t processCount() {
    size_t n = 0;
    if (DIR* dir = ::opendir("/proc")) {
        while (dirent* e = ::readdir(dir)) {
            n += e->d_name[0] >= '1' && e->d_name[0] <= '9';
        }
        ::closedir(dir);
    }
    return n;
}

struct Spread {
    double min = 0;
    double median = 0;
    double max = 0;
};

inline Spread spread(std::vector<double> v) {
    if (v.empty()) {
        return {};
    }
    std::sort(v.begin(), v.end());
    return {v.front(), v[v.size() / 2], v.back()};
}

// Runs of ours beside runs of a peer, one of each per pair, each first in half of the pairs. A
// failed peer run is run again (at most five times a pair) and only counted in `failures`.
struct Pairs {
    std::vector<double> ours; // processor seconds of each run
    std::vector<double> peer;
    std::vector<double> ratios; // ours / peer, pair by pair
    int failures = 0;
    // Why no figures came out: empty when every pair ran.
    std::string error;
};

struct Command {
    std::vector<std::string> argv;
    std::vector<std::string> env;
};

inline Pairs runPairs(const Command& ours, const Command& peer, int pairs) {
    Pairs out;
    for (int i = 0; i < pairs; ++i) {
        std::optional<Finished> s, p;
        auto runOurs = [&] {
            Child c(ours.argv, ours.env);
            if (auto f = c.wait(); f.ok) {
                s = f;
            }
        };
        auto runPeer = [&] { p = runRetried(peer.argv, peer.env, 5, out.failures); };
        if (i % 2 == 0) {
            runOurs();
            runPeer();
        } else {
            runPeer();
            runOurs();
        }
        if (!s) {
            out.error = ours.argv.front() + " failed";
            return out;
        }
        if (!p) {
            out.error = peer.argv.front() + " failed five times in a row";
            return out;
        }
        out.ours.push_back(s->cpu);
        out.peer.push_back(p->cpu);
        out.ratios.push_back(s->cpu / std::max(p->cpu, 1e-6));
    }
    return out;
}

// Ours and a long-lived peer started together; ours ends by itself after `seconds`, the peer is
// ended with SIGTERM a second before that, after its last cycle. A peer run that failed is run
// again (the pair with it), at most three times, and never counted.
struct Together {
    Finished ours;
    Finished peer;
    int failures = 0;
    std::string error;
};

inline Together runTogether(const Command& ours, const Command& peer, double seconds) {
    Together out;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const double start = monotonic();
        Child p(peer.argv, peer.env);
        Child s(ours.argv, ours.env);
        const double left = start + seconds - 1.0 - monotonic();
        if (left > 0) {
            std::this_thread::sleep_for(std::chrono::duration<double>(left));
        }
        out.peer = p.stop(SIGTERM);
        out.ours = s.wait();
        if (!out.ours.ok) {
            out.error = ours.argv.front() + " failed";
            return out;
        }
        if (out.peer.ok) {
            return out;
        }
        ++out.failures;
    }
    out.error = peer.argv.front() + " failed three times";
    return out;
}

inline std::string selfPath() {
    char buf[4096] = {};
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

inline std::string findProgram(std::initializer_list<const char*> paths) {
    for (const char* p : paths) {
        if (::access(p, X_OK) == 0) {
            return p;
        }
    }
    return {};
}

// A program run to its end with its output in a pipe (standard error dropped): its wall time, peak
// resident memory (wait4) and output.
struct TimedRun {
    double seconds = 0;
    long peakKiB = 0;
    std::string output;
    bool ok = false;
};

inline TimedRun runTimed(const std::vector<std::string>& argv) {
    TimedRun r;
    int fds[2];
    if (::pipe(fds) != 0) {
        return r;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char*> args;
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return r;
    }
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) {
        r.output.append(buf, size_t(n));
    }
    ::close(fds[0]);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.peakKiB = usage.ru_maxrss;
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return r;
}

// Whether the shell finds the program.
inline bool onPath(const char* program) {
    return runTimed({"sh", "-c", std::string("command -v ") + program + " >/dev/null"}).ok;
}

// This program's own path.
inline std::string self() {
    char buf[4096] = {};
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

} // namespace welmo::bench
