// The session host ("tovwelmo term-host") beside tmux, each with one attached client, in one run:
//  1. output throughput of `cat` of a large file (default 100 MB) through the host to the client
//     (target: at least tmux's);
//  2. attach to a 200 x 50 screen full of colours: bytes the client receives for it and the time
//     to the first frame (target: no more bytes than tmux);
//  3. resident memory of the server with 20 idle sessions that printed 10,000 lines each.
// Usage: bench_term_host [MB]. Prints figures and ratios; never fails.
#include "RemoteCore/TermFrame.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <optional>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using welmo::TermFrame;
using welmo::TermMessage;
constexpr int kCols = 200;
constexpr int kRows = 50;
constexpr int kRuns = 3;

double seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

std::string scratch;

int sh(const std::string& command) {
    return std::system(command.c_str());
}

long rssKiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::atol(line.c_str() + 6);
        }
    }
    return -1;
}

// --- the session host and a plain blocking client of it ---

struct Host {
    pid_t pid = -1;
    std::string socket;

    Host() {
        std::string data = scratch + "/data";
        socket = data + "/TovikWelmo/term.sock";
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string entry = *e;
            if (entry.rfind("HOME=", 0) != 0 && entry.rfind("XDG_DATA_HOME=", 0) != 0) {
                env.push_back(entry);
            }
        }
        env.push_back("HOME=" + scratch);
        env.push_back("XDG_DATA_HOME=" + data);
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
        ::posix_spawn(&pid, TOVWELMO, &actions, nullptr, const_cast<char**>(argv), cenv.data());
        posix_spawn_file_actions_destroy(&actions);
        for (int i = 0; i < 500 && ::access(socket.c_str(), F_OK) != 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~Host() {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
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

TermMessage createMessage(const std::string& command) {
    TermMessage m{"create"};
    m.cols = kCols;
    m.rows = kRows;
    m.command = command;
    return m;
}

// --- tmux, with one client attached on a pseudo-terminal that the benchmark drains ---

struct Tmux {
    std::string name = "welmo-bench-" + std::to_string(::getpid());
    std::string conf = scratch + "/tmux.conf";
    std::string base;
    pid_t clientPid = -1;
    int master = -1;
    std::thread drain;
    std::atomic<size_t> clientBytes{0};
    std::atomic<int64_t> firstByteNs{-1}, lastByteNs{-1};
    Clock::time_point attachStart;

    Tmux() {
        std::ofstream(conf) << "set -g status off\nset -g default-terminal screen-256color\n";
        base = "env LC_ALL=C.UTF-8 SHELL=/bin/sh tmux -L " + name + " -f " + conf + " ";
    }
    ~Tmux() {
        detach();
        sh(base + "kill-server 2>/dev/null");
    }
    bool startSession(const std::string& command) {
        return sh(base + "new-session -d -s b -x " + std::to_string(kCols) + " -y " + std::to_string(kRows) +
                  " '" + command + "' 2>/dev/null") == 0;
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

// Waits until `bytes` stopped growing for `quiet`.
void waitQuiet(const std::function<size_t()>& bytes, std::chrono::milliseconds quiet) {
    size_t last = bytes();
    auto since = Clock::now();
    while (Clock::now() - since < quiet) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        size_t now = bytes();
        if (now != last) {
            last = now;
            since = Clock::now();
        }
    }
}

// --- workloads ---

std::string makeLog(size_t size) {
    std::string out;
    out.reserve(size + 256);
    uint32_t seed = 12345;
    auto rnd = [&] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    for (size_t line = 0; out.size() < size; ++line) {
        if (line % 7 == 0) {
            out += "\x1b[1;3" + std::to_string(rnd() % 8) + "m";
        }
        out += std::to_string(line) + " 2026-12-12T13:05:00Z worker[" + std::to_string(rnd() % 64) + "] ";
        size_t words = 4 + rnd() % 12;
        for (size_t w = 0; w < words; ++w) {
            static const char* vocabulary[] = {"request", "served", "cache", "miss", "retry", "ok",
                                               "latency", "ms",     "bytes", "→",    "queue", "flush"};
            out += vocabulary[rnd() % 12];
            out += ' ';
        }
        if (line % 7 == 0) {
            out += "\x1b[0m";
        }
        out += '\n';
    }
    return out;
}

// Every cell of a 200 x 50 screen in its own colours, the cursor left at the bottom right.
std::string makeColouredScreen() {
    std::string out = "\x1b[H\x1b[2J";
    for (int row = 0; row < kRows; ++row) {
        for (int col = 0; col < kCols; ++col) {
            int fg = (row * 7 + col * 3) % 256;
            int bg = (row * 11 + col * 5 + 128) % 256;
            out += "\x1b[38;5;" + std::to_string(fg) + ";48;5;" + std::to_string(bg) + "m";
            out += char('!' + (row + col) % 90);
        }
        out += "\x1b[0m";
        if (row + 1 < kRows) {
            out += "\r\n";
        }
    }
    return out;
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

std::optional<double> hostThroughput(const std::string& file) {
    Host host;
    Client c(host.socket);
    if (c.fd < 0) {
        return std::nullopt;
    }
    c.send(TermMessage{"hello"});
    auto start = Clock::now();
    c.send(createMessage("exec cat " + file));
    size_t bytes = 0;
    auto exited = c.until("exited", &bytes);
    if (!exited || exited->exitCode != 0) {
        return std::nullopt;
    }
    return seconds(start, Clock::now());
}

std::optional<double> tmuxThroughput(const std::string& file) {
    Tmux t;
    if (!t.startSession("sleep 100000")) {
        return std::nullopt;
    }
    t.attach();
    auto start = Clock::now();
    int rc = sh(t.base + "new-window -t b 'cat " + file + "; tmux -L " + t.name +
                " wait-for -S done; sleep 100000' && " + "timeout 600 " + t.base + "wait-for done");
    double s = seconds(start, Clock::now());
    return rc == 0 ? std::optional<double>(s) : std::nullopt;
}

double best(const std::function<std::optional<double>()>& run) {
    double b = -1;
    for (int i = 0, ok = 0; i < 3 * kRuns && ok < kRuns; ++i) {
        if (auto s = run()) {
            b = b < 0 ? *s : std::min(b, *s);
            ++ok;
        }
    }
    return b;
}

void throughput(size_t megabytes) {
    std::string file = scratch + "/log.txt";
    std::string log = makeLog(megabytes * 1000 * 1000);
    writeFile(file, log);
    double size = double(log.size()) / (1 << 20);
    double ours = best([&] { return hostThroughput(file); });
    double theirs = best([&] { return tmuxThroughput(file); });
    std::printf("1. cat of a %.0f MB file to one attached client at %dx%d, best of %d\n",
                double(log.size()) / 1e6, kCols, kRows, kRuns);
    std::printf("   %-10s %8.2f s %8.1f MiB/s\n", "host", ours, size / ours);
    std::printf("   %-10s %8.2f s %8.1f MiB/s\n", "tmux", theirs, size / theirs);
    if (ours > 0 && theirs > 0) {
        std::printf("   host/tmux throughput: %.2fx (target: at least 1.0)\n", theirs / ours);
    }
}

void attachCost() {
    std::string file = scratch + "/screen.txt";
    std::string screen = makeColouredScreen();
    writeFile(file, screen);
    std::printf("\n2. attach to a %dx%d screen of coloured cells (%zu bytes drawn it), best of %d\n", kCols,
                kRows, screen.size(), kRuns);

    double ourTime = -1;
    size_t ourBytes = 0;
    for (int run = 0; run < kRuns; ++run) {
        Host host;
        Client a(host.socket);
        a.send(createMessage("cat " + file + "; exec sleep 100000"));
        auto created = a.until("created");
        if (!created) {
            continue;
        }
        size_t shown = 0;
        while (shown < screen.size()) {
            auto f = a.next();
            if (!f) {
                break;
            }
            if (f->kind == TermFrame::Kind::output) {
                shown += f->bytes.size();
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        Client b(host.socket);
        TermMessage attach{"attach"};
        attach.session = created->session;
        attach.cols = kCols;
        attach.rows = kRows;
        auto start = Clock::now();
        b.send(attach);
        if (!b.until("attached")) {
            continue;
        }
        auto snapshot = b.next();
        double s = seconds(start, Clock::now());
        if (snapshot && snapshot->kind == TermFrame::Kind::output) {
            ourTime = ourTime < 0 ? s : std::min(ourTime, s);
            ourBytes = b.wireBytes;
        }
    }

    double tmuxFirst = -1, tmuxAll = -1;
    size_t tmuxBytes = 0;
    for (int run = 0; run < kRuns; ++run) {
        Tmux t;
        if (!t.startSession("cat " + file + "; exec sleep 100000")) {
            continue;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        t.attach();
        waitQuiet([&] { return t.clientBytes.load(); }, std::chrono::milliseconds(500));
        if (t.firstByteNs < 0) {
            continue;
        }
        double first = double(t.firstByteNs) / 1e9, all = double(t.lastByteNs) / 1e9;
        tmuxFirst = tmuxFirst < 0 ? first : std::min(tmuxFirst, first);
        tmuxAll = tmuxAll < 0 ? all : std::min(tmuxAll, all);
        tmuxBytes = t.clientBytes;
    }
    std::printf("   %-10s %8zu bytes   first frame (whole screen) after %6.2f ms\n", "host", ourBytes,
                ourTime * 1e3);
    std::printf("   %-10s %8zu bytes   first byte after %6.2f ms, last after %6.2f ms\n", "tmux", tmuxBytes,
                tmuxFirst * 1e3, tmuxAll * 1e3);
    if (tmuxBytes > 0) {
        std::printf("   host/tmux bytes: %.2fx (target: at most 1.0)\n",
                    double(ourBytes) / double(tmuxBytes));
    }
}

void idleMemory() {
    constexpr int kSessions = 20;
    const std::string command = "seq 1 10000; exec sleep 100000";
    long ours = -1;
    {
        Host host;
        Client c(host.socket);
        for (int i = 0; i < kSessions; ++i) {
            c.send(createMessage(command));
        }
        int done = 0;
        std::string tail;
        while (done < kSessions) {
            auto f = c.next();
            if (!f) {
                break;
            }
            if (f->kind == TermFrame::Kind::output) {
                std::string text(f->bytes.begin(), f->bytes.end());
                done += text.find("10000\r\n") != std::string::npos;
            }
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
        ours = rssKiB(host.pid);
    }
    long theirs = -1;
    {
        Tmux t;
        t.startSession(command);
        for (int i = 1; i < kSessions; ++i) {
            sh(t.base + "new-window -d -t b '" + command + "'");
        }
        t.attach();
        std::this_thread::sleep_for(std::chrono::seconds(3));
        t.detach();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        pid_t server = t.serverPid();
        theirs = server > 0 ? rssKiB(server) : -1;
    }
    std::printf("\n3. resident memory with %d idle sessions of 10,000 printed lines (2,000 kept) each\n",
                kSessions);
    std::printf("   %-10s %8.1f MiB\n", "host", double(ours) / 1024);
    std::printf("   %-10s %8.1f MiB\n", "tmux", double(theirs) / 1024);
    if (ours > 0 && theirs > 0) {
        std::printf("   host/tmux memory: %.2fx\n", double(ours) / double(theirs));
    }
}

} // namespace

int main(int argc, char** argv) {
    size_t megabytes = argc > 1 ? size_t(std::atoi(argv[1])) : 100;
    char tmpl[] = "/tmp/welmo-host-bench-XXXXXX";
    if (!::mkdtemp(tmpl)) {
        return 0;
    }
    scratch = tmpl;
    ::signal(SIGPIPE, SIG_IGN);
    if (sh("tmux -V >/dev/null 2>&1") != 0) {
        std::printf("tmux is not installed: nothing to compare with\n");
    }
    throughput(megabytes);
    attachCost();
    idleMemory();
    sh("rm -rf " + scratch);
    return 0;
}
