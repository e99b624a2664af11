#pragma once
// What the relay benchmark's parts share: the programs they start (the relay, socat, its own echo
// modes), all on the cores this program runs on; spreads of figures; a blocking WebSocket client.

#include "RemoteCore/WelmoRelayURL.hpp"

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace welmo::benchrelay {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Steady = std::chrono::steady_clock;
using boost::system::error_code;

// Where the children write their notes; this program's own path.
inline std::string scratch;
inline std::string self;

struct Child {
    pid_t pid = -1;
    uint16_t port = 0;

    // Starts `args`; when `tellsPort`, waits for the first line it prints ("... :port").
    explicit Child(std::vector<std::string> args, bool tellsPort = true) {
        int out[2];
        if (::pipe(out) != 0) {
            return;
        }
        pid = ::fork();
        if (pid == 0) {
            ::dup2(out[1], 1);
            int err = ::open((scratch + "/relay.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            ::dup2(err, 2);
            std::vector<char*> argv;
            for (auto& a : args) {
                argv.push_back(a.data());
            }
            argv.push_back(nullptr);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        if (!tellsPort) {
            ::close(out[0]);
            return;
        }
        std::string line;
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n') {
            line += c;
        }
        ::close(out[0]);
        auto colon = line.rfind(':');
        if (colon != std::string::npos) {
            port = uint16_t(std::atoi(line.c_str() + colon + 1));
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { finish(); }
    // Ends the child; the processor time it used in all (user and system seconds).
    double finish() {
        if (pid <= 0) {
            return 0;
        }
        ::kill(pid, SIGTERM);
        rusage used{};
        ::wait4(pid, nullptr, 0, &used);
        pid = -1;
        return double(used.ru_utime.tv_sec) + double(used.ru_utime.tv_usec) / 1e6 +
               double(used.ru_stime.tv_sec) + double(used.ru_stime.tv_usec) / 1e6;
    }
    long rssKiB() const {
        std::ifstream in("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("VmRSS:", 0) == 0) {
                return std::atol(line.c_str() + 6);
            }
        }
        return 0;
    }
};

inline Child startRelay() {
    static int run = 0;
    std::string state = scratch + "/bindings-" + std::to_string(++run) + ".json";
    return Child(
        {RELAY, "--listen", "127.0.0.1:0", "--state", state, "--push-log", scratch + "/pushes.jsonl"});
}

inline void useBase(uint16_t port) {
    WelmoRelayURL::setBase(*Url::parse("ws://127.0.0.1:" + std::to_string(port) + "/api/welmo-relay/v1/"));
}

// A loopback port free a moment ago.
inline uint16_t freePort() {
    asio::io_context io;
    tcp::acceptor probe(io, {asio::ip::make_address("127.0.0.1"), 0});
    return probe.local_endpoint().port();
}

// Whether something listens on the loopback port: read from the kernel's table, since a probe would
// take a socat's one connection.
inline bool listensOn(uint16_t port) {
    std::ifstream in("/proc/net/tcp");
    std::string line;
    char local[16];
    std::snprintf(local, sizeof local, "0100007F:%04X", unsigned(port));
    while (std::getline(in, line)) {
        if (line.find(local) != std::string::npos && line.find(" 0A ") != std::string::npos) {
            return true;
        }
    }
    return false;
}

// socat forwarding one connection from a loopback port to `to`, with a buffer of 256 KiB and
// Nagle off both ways as the relay has it; nothing when it did not come to listen.
inline std::unique_ptr<Child> startSocat(uint16_t to, uint16_t& port) {
    port = freePort();
    auto socat = std::make_unique<Child>(
        std::vector<std::string>{"socat", "-b", "262144",
                                 "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,nodelay",
                                 "TCP:127.0.0.1:" + std::to_string(to) + ",nodelay"},
        false);
    auto until = Steady::now() + std::chrono::seconds(10);
    while (!listensOn(port)) {
        // One that could not be run (not installed) has ended: no need to wait out the deadline.
        if (::waitpid(socat->pid, nullptr, WNOHANG) == socat->pid) {
            socat->pid = -1;
            return nullptr;
        }
        if (Steady::now() > until) {
            return nullptr;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return socat;
}

// The processor time the kernel has counted for a process so far, all its threads, user and
// system (seconds); read at the edges of the work measured, so start-up and handshakes stay out.
inline double processorSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    // The name may hold spaces: the fields after it are counted from its closing parenthesis.
    auto close = line.rfind(')');
    if (close == std::string::npos) {
        return 0;
    }
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // State is the 3rd field of the line; utime and stime are the 14th and 15th.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) {
            utime = std::stoull(field);
        } else if (i == 15) {
            stime = std::stoull(field);
        }
    }
    return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
}

// The time a process's threads have run so far, in nanoseconds, as the scheduler counts it: fine
// enough for a few hundred small round trips, where the tick-counted times are too coarse.
inline double runNanoseconds(pid_t pid) {
    double sum = 0;
    std::error_code ec;
    for (auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(task.path() / "schedstat");
        double ns = 0;
        if (in >> ns) {
            sum += ns;
        }
    }
    return sum;
}

// How often a process's threads have been moved from one processor to another so far: a series
// whose hop is moved on most wake-ups takes far longer for the moving, not for its own work.
inline long migrations(pid_t pid) {
    long sum = 0;
    std::error_code ec;
    for (auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(task.path() / "sched");
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("se.nr_migrations", 0) == 0) {
                sum += std::atol(line.c_str() + line.find(':') + 1);
            }
        }
    }
    return sum;
}

// The machine's load over the last minute and how many processes it has, to print beside a figure
// measured on it.
inline std::string machineLoad() {
    std::ifstream in("/proc/loadavg");
    double one = 0;
    in >> one;
    size_t processes = 0;
    for (auto& entry : std::filesystem::directory_iterator("/proc")) {
        auto name = entry.path().filename().string();
        processes += !name.empty() && std::all_of(name.begin(), name.end(), ::isdigit);
    }
    char text[64];
    std::snprintf(text, sizeof text, "load %.1f, %zu processes", one, processes);
    return text;
}

struct Figures {
    std::vector<double> values;
    void add(double v) { values.push_back(v); }
    double at(double q) const {
        auto sorted = values;
        std::sort(sorted.begin(), sorted.end());
        return sorted.empty() ? 0 : sorted[std::min(sorted.size() - 1, size_t(q * double(sorted.size())))];
    }
    double min() const { return values.empty() ? 0 : *std::min_element(values.begin(), values.end()); }
    double max() const { return values.empty() ? 0 : *std::max_element(values.begin(), values.end()); }
    double median() const {
        auto sorted = values;
        std::sort(sorted.begin(), sorted.end());
        size_t n = sorted.size();
        return n == 0 ? 0 : n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    }
};

// A WebSocket client on a blocking socket, for the side that never reads and the side that floods.
struct Blocking {
    asio::io_context io;
    websocket::stream<tcp::socket> ws{io};
    bool open(uint16_t port, const Url& url) {
        error_code ec;
        ws.next_layer().connect({asio::ip::make_address("127.0.0.1"), port}, ec);
        if (ec) {
            return false;
        }
        ws.next_layer().set_option(tcp::no_delay(true));
        ws.handshake("127.0.0.1", url.path + (url.query ? "?" + *url.query : ""), ec);
        ws.binary(true);
        return !ec;
    }
};

} // namespace welmo::benchrelay
