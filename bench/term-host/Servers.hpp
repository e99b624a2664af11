#pragma once
// What the terminal benchmarks share: the session host ("tovwelmo term-host") and a tmux server,
// each started afresh for a round, a plain client of each, and one way to run a command in
// either so that both pay the same: the command waits on a "go" FIFO, which the benchmark opens
// once the command is waiting (the clock starts there), and reports its end through a "done" FIFO
// (the clock stops there). Both servers run it with the same shell, and each side's figure is its
// run of the file less its run of an empty file, so what starting cat costs cancels out.

#include "RemoteCore/TermFrame.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace welmo::termbench {

using Clock = std::chrono::steady_clock;
using welmo::TermFrame;
using welmo::TermMessage;

constexpr int kCols = 200;
constexpr int kRows = 50;
// Lines of history each side keeps a session: the host's screen copy (TermHost::kMirrorScrollback)
// and tmux's history-limit, set to its default.
constexpr int kHistoryLines = 2000;

inline double seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

inline int sh(const std::string& command) {
    return std::system(command.c_str());
}

// The KiB figure of the line that starts with `key` in one of the process's files; -1 without one.
inline long kibOf(pid_t pid, const char* file, std::string_view key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) == 0) {
            return std::atol(line.c_str() + key.size());
        }
    }
    return -1;
}

inline long rssKiB(pid_t pid) {
    return kibOf(pid, "status", "VmRSS:");
}

// Proportional set size: each shared page counted as its share among the processes that map it.
inline long pssKiB(pid_t pid) {
    return kibOf(pid, "smaps_rollup", "Pss:");
}

inline void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

// The shell the host starts for this user; tmux is given the same one.
inline std::string loginShell() {
    const passwd* pw = ::getpwuid(::getuid());
    return pw && pw->pw_shell && *pw->pw_shell ? pw->pw_shell : "/bin/zsh";
}

struct Spread {
    double min = 0;
    double median = 0;
    double max = 0;
};

inline Spread spread(std::vector<double> v) {
    if (v.empty()) {
        return {-1, -1, -1};
    }
    std::sort(v.begin(), v.end());
    return {v.front(), v[v.size() / 2], v.back()};
}

// A workload's time less that of an empty run on the same server; not a number when the workload
// took no longer: too little work to time against starting it, which a larger size measures.
inline double lessEmptyRun(double full, double empty) {
    return full > empty ? full - empty : std::numeric_limits<double>::quiet_NaN();
}

// Whether a side's time was measured at all; one too short to time is counted apart and shown.
inline bool measured(const std::optional<double>& time, int& tooShort) {
    if (time && std::isnan(*time)) {
        ++tooShort;
        return false;
    }
    return time.has_value();
}

// A scratch folder removed at the end.
struct Scratch {
    std::string path;
    Scratch() {
        char tmpl[] = "/tmp/welmo-term-bench-XXXXXX";
        if (::mkdtemp(tmpl)) {
            path = tmpl;
        }
    }
    ~Scratch() {
        if (!path.empty()) {
            sh("rm -rf '" + path + "'");
        }
    }
};

// --- the session host and a plain blocking client of it ---

struct Host {
    pid_t pid = -1;
    std::string socket;
    // Every host starts in a folder of its own: one that found the last host's saved sessions
    // would restore them and measure more than this run made.
    std::string home;

    explicit Host(const std::string& scratch) {
        std::string tmpl = scratch + "/host-XXXXXX";
        if (::mkdtemp(tmpl.data()) == nullptr) {
            return;
        }
        home = tmpl;
        std::string data = home + "/data";
        socket = data + "/TovikWelmo/term.sock";
        std::vector<std::string> env;
        auto ours = [](const std::string& entry) {
            for (const char* name : {"HOME=", "XDG_DATA_HOME=", "XDG_CONFIG_HOME=", "XDG_STATE_HOME=",
                                     "XDG_CACHE_HOME=", "LC_ALL="}) {
                if (entry.rfind(name, 0) == 0) {
                    return true;
                }
            }
            return false;
        };
        for (char** e = environ; *e; ++e) {
            std::string entry = *e;
            if (!ours(entry)) {
                env.push_back(entry);
            }
        }
        env.push_back("HOME=" + home);
        env.push_back("XDG_DATA_HOME=" + data);
        env.push_back("XDG_CONFIG_HOME=" + home + "/config");
        env.push_back("XDG_STATE_HOME=" + home + "/state");
        env.push_back("XDG_CACHE_HOME=" + home + "/cache");
        env.push_back("LC_ALL=C.UTF-8");
        std::vector<char*> cenv;
        for (auto& s : env) {
            cenv.push_back(s.data());
        }
        cenv.push_back(nullptr);
        const char* argv[] = {TOVWELMO, "term-host", nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (::posix_spawn(&pid, TOVWELMO, &actions, nullptr, const_cast<char**>(argv), cenv.data()) != 0) {
            pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        for (int i = 0; i < 1000 && pid > 0 && ::access(socket.c_str(), F_OK) != 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~Host() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
        if (!home.empty()) {
            sh("rm -rf '" + home + "'");
        }
    }
};

struct Client {
    int fd = -1;
    welmo::TermFrameReader reader;
    std::vector<TermFrame> ready;
    size_t readyAt = 0;
    size_t wireBytes = 0;

    explicit Client(const std::string& path) {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~Client() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    void send(const TermMessage& m) {
        auto bytes = TermFrame::control(m).encoded();
        (void)!::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
    // The next frame; nothing at the end of the stream or after 60 s of silence.
    std::optional<TermFrame> next() {
        static thread_local std::vector<uint8_t> buf(1 << 20);
        while (readyAt == ready.size()) {
            ready.clear();
            readyAt = 0;
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 60000) != 1) {
                return std::nullopt;
            }
            ssize_t n = ::read(fd, buf.data(), buf.size());
            if (n <= 0) {
                return std::nullopt;
            }
            wireBytes += size_t(n);
            ready = reader.feed(welmo::ByteView(buf.data(), size_t(n)));
        }
        return std::move(ready[readyAt++]);
    }
    std::optional<TermMessage> until(const std::string& op, size_t* outputBytes = nullptr) {
        while (auto f = next()) {
            if (f->kind == TermFrame::Kind::output && outputBytes) {
                *outputBytes += f->bytes.size();
            }
            if (f->kind == TermFrame::Kind::control && f->message.op == op) {
                return f->message;
            }
        }
        return std::nullopt;
    }
};

inline TermMessage createMessage(const std::string& command) {
    TermMessage m{"create"};
    m.cols = kCols;
    m.rows = kRows;
    m.command = command;
    return m;
}

// --- tmux, with a first session that keeps the server, and a client on a pseudo-terminal that the
// benchmark drains ---

struct Tmux {
    std::string name;
    std::string conf;
    std::string base;
    pid_t clientPid = -1;
    int master = -1;
    std::thread drain;
    std::atomic<size_t> clientBytes{0};
    std::atomic<int64_t> firstByteNs{-1}, lastByteNs{-1};
    Clock::time_point attachStart;

    explicit Tmux(const std::string& scratch) {
        static int servers = 0;
        name = "welmo-bench-" + std::to_string(::getpid()) + "-" + std::to_string(++servers);
        conf = scratch + "/tmux.conf";
        // tmux's own default history, said here: the host's screen copy keeps as many lines.
        std::ofstream(conf)
            << "set -g status off\nset -g default-terminal screen-256color\nset -g history-limit "
            << kHistoryLines << "\n";
        base = "env LC_ALL=C.UTF-8 SHELL='" + loginShell() + "' tmux -L " + name + " -f " + conf + " ";
    }
    ~Tmux() {
        detach();
        sh(base + "kill-server 2>/dev/null");
    }
    bool startSession(const std::string& command) {
        return sh(base + "new-session -d -s b -x " + std::to_string(kCols) + " -y " + std::to_string(kRows) +
                  " '" + command + "' 2>/dev/null") == 0;
    }
    // A window at the next free index; `shown` makes it the one an attached client shows.
    bool newWindow(const std::string& command, bool shown = false) {
        return sh(base + "new-window " + (shown ? "" : "-d ") + "-t b: '" + command + "' 2>/dev/null") == 0;
    }
    void attach() {
        winsize size{};
        size.ws_col = kCols;
        size.ws_row = kRows;
        attachStart = Clock::now();
        clientPid = ::forkpty(&master, nullptr, nullptr, &size);
        if (clientPid == 0) {
            ::setenv("TERM", "xterm-256color", 1);
            ::setenv("LC_ALL", "C.UTF-8", 1);
            ::execlp("tmux", "tmux", "-L", name.c_str(), "-f", conf.c_str(), "attach", "-t", "b",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        drain = std::thread([this] {
            std::vector<char> buf(1 << 16);
            for (;;) {
                ssize_t n = ::read(master, buf.data(), buf.size());
                if (n <= 0) {
                    break;
                }
                auto now =
                    std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - attachStart).count();
                if (firstByteNs < 0) {
                    firstByteNs = now;
                }
                lastByteNs = now;
                clientBytes += size_t(n);
            }
        });
        for (int i = 0; i < 500; ++i) {
            if (sh(base + "list-clients 2>/dev/null | grep -q .") == 0) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    void detach() {
        if (clientPid > 0) {
            ::kill(clientPid, SIGKILL);
            ::waitpid(clientPid, nullptr, 0);
            clientPid = -1;
        }
        if (drain.joinable()) {
            drain.join();
        }
        if (master >= 0) {
            ::close(master);
            master = -1;
        }
    }
    pid_t serverPid() {
        FILE* p = ::popen((base + "display -p '#{pid}' 2>/dev/null").c_str(), "r");
        long pid = -1;
        if (p) {
            if (std::fscanf(p, "%ld", &pid) != 1) {
                pid = -1;
            }
            ::pclose(p);
        }
        return pid_t(pid);
    }
};

// --- a command started and ended through two FIFOs ---

class Signalled {
  public:
    explicit Signalled(const std::string& scratch) : go_(scratch + "/go"), done_(scratch + "/done") {
        ::unlink(go_.c_str());
        ::unlink(done_.c_str());
        ::mkfifo(go_.c_str(), 0600);
        ::mkfifo(done_.c_str(), 0600);
        // Open before the command can report, so its report never waits for the benchmark.
        doneFd_ = ::open(done_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }
    ~Signalled() {
        if (doneFd_ >= 0) {
            ::close(doneFd_);
        }
        ::unlink(go_.c_str());
        ::unlink(done_.c_str());
    }

    // What either server runs: it waits for the start, shows the file, and reports its end.
    std::string command(const std::string& file) const {
        return "cat " + go_ + " >/dev/null; cat " + file + "; echo > " + done_;
    }

    // Seconds from the start to the report; nothing when the command never waited for its start
    // or never reported within `limit`.
    std::optional<double> run(std::chrono::seconds limit = std::chrono::seconds(300)) {
        auto until = Clock::now() + limit;
        int go = -1;
        // A writer opens without waiting only once the command waits on the other end.
        while ((go = ::open(go_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
            if (errno != ENXIO || Clock::now() > until) {
                return std::nullopt;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        auto start = Clock::now();
        ::close(go);
        for (;;) {
            int left =
                int(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count());
            if (left <= 0) {
                return std::nullopt;
            }
            pollfd p{doneFd_, POLLIN, 0};
            if (::poll(&p, 1, left) == 1) {
                char c;
                if (::read(doneFd_, &c, 1) == 1) {
                    return seconds(start, Clock::now());
                }
                // No writer yet (a hang-up of an earlier one): wait a little and look again.
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        }
    }

  private:
    std::string go_;
    std::string done_;
    int doneFd_ = -1;
};

// The host runs `command` in a new session; with `attached` the creating client stays attached
// and reads everything on a thread of its own until the session ends.
class HostRun {
  public:
    HostRun(Host& host, const std::string& command, bool attached) : client_(host.socket) {
        if (client_.fd < 0) {
            return;
        }
        client_.send(TermMessage{"hello"});
        client_.send(createMessage(command));
        auto created = client_.until("created");
        if (!created || !created->session) {
            return;
        }
        if (attached) {
            reader_ = std::thread([this] { exited_ = client_.until("exited", &outputBytes_).has_value(); });
        } else {
            TermMessage detach{"detach"};
            detach.session = created->session;
            client_.send(detach);
            // Once the list is answered the detach has been handled: no output comes any more.
            client_.send(TermMessage{"list"});
            if (!client_.until("sessions")) {
                return;
            }
        }
        ready_ = true;
    }
    ~HostRun() {
        if (reader_.joinable()) {
            ::shutdown(client_.fd, SHUT_RDWR);
            reader_.join();
        }
    }
    bool ready() const { return ready_; }
    // With a client attached: waits until it has read to the end of the session.
    bool finish() {
        if (reader_.joinable()) {
            reader_.join();
        }
        return exited_;
    }

  private:
    Client client_;
    std::thread reader_;
    size_t outputBytes_ = 0;
    bool ready_ = false;
    bool exited_ = true;
};

} // namespace welmo::termbench
