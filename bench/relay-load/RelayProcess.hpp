#pragma once
// The relay program on a loopback port of its own for a benchmark's run, and the clients the
// benchmarks load it with: pairs of raw clients, and plain sockets upgraded by hand.

#include "RawClient.hpp"

#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace welmo::benchload {

using testing::maskedHead;
using testing::RawClient;
using testing::targetOf;
using Clock = std::chrono::steady_clock;

// Milliseconds since `t`.
inline double msSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

struct Relay {
    pid_t pid = -1;
    uint16_t port = 0;
    std::string dir;

    Relay() {
        char templ[] = "/tmp/bench-relay-memory-XXXXXX";
        dir = ::mkdtemp(templ);
        int out[2];
        if (::pipe(out) != 0) {
            std::exit(1);
        }
        pid_t benchmark = ::getpid();
        pid = ::fork();
        if (pid == 0) {
            // Goes with the benchmark, however it ends (an error exits without running destructors),
            // even when that was before the request took hold.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != benchmark) {
                ::_exit(1);
            }
            ::dup2(out[1], 1);
            int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 2);
            std::string state = dir + "/b.json", pushes = dir + "/p.jsonl";
            // Another build's relay when asked, to set two builds side by side.
            const char* program = std::getenv("WELMO_BENCH_RELAY") ? std::getenv("WELMO_BENCH_RELAY") : RELAY;
            ::execl(program, program, "--listen", "127.0.0.1:0", "--state", state.c_str(), "--push-log",
                    pushes.c_str(), nullptr);
            ::_exit(127);
        }
        ::close(out[1]);
        std::string line;
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n') {
            line += c;
        }
        ::close(out[0]);
        auto colon = line.rfind(':');
        if (colon == std::string::npos) {
            std::fprintf(stderr, "error: the relay program did not start\n");
            std::exit(1);
        }
        port = uint16_t(std::stoi(line.substr(colon + 1)));
    }
    ~Relay() {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        std::filesystem::remove_all(dir);
    }
    // VmRSS or VmHWM, in MiB.
    double memory(const char* field) const {
        std::ifstream in("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind(field, 0) == 0) {
                return std::stod(line.substr(std::strlen(field) + 1)) / 1024;
            }
        }
        return 0;
    }
};

struct Pair {
    std::unique_ptr<RawClient> listener, device, stream;
};

// A device joined with its Mac's stream, all from `from`.
inline std::optional<Pair> pair(uint16_t port, const std::string& macID, const std::string& from) {
    Pair p{std::make_unique<RawClient>(), std::make_unique<RawClient>(), std::make_unique<RawClient>()};
    if (p.listener->open(port, WelmoRelayURL::listen(macID, "tok-" + macID), from) != 101 ||
        p.device->open(port, WelmoRelayURL::connect(macID), from) != 101) {
        return std::nullopt;
    }
    auto streamID = WelmoRelayURL::announcedStream(p.listener->read().value_or(""));
    if (!streamID ||
        p.stream->open(port, WelmoRelayURL::stream(macID, *streamID, "tok-" + macID), from) != 101) {
        return std::nullopt;
    }
    return p;
}

// The pair whose round trips are timed while the others load the relay; the run ends without it.
inline Pair bystanderPair(uint16_t port) {
    auto p = pair(port, "bystander", "127.0.0.2");
    if (!p) {
        std::fprintf(stderr, "error: the relay does not join the bystander\n");
        std::exit(1);
    }
    return std::move(*p);
}

// A relay of its own that nobody floods, on the same cores, with a standing bystander pair: what a
// bystander's time is anyway, measured in the same rounds as on the flooded one.
struct Untouched {
    Relay relay;
    Pair pair = bystanderPair(relay.port);
};

// One message there and back through `p`, in milliseconds; the run ends when the pair broke.
inline double roundTripMs(Pair& p) {
    auto t = Clock::now();
    if (!p.device->write("ping", std::chrono::seconds(30)) || !p.stream->read() ||
        !p.stream->write("pong", std::chrono::seconds(30)) || !p.device->read()) {
        std::fprintf(stderr, "error: the bystander pair broke\n");
        std::exit(1);
    }
    return msSince(t);
}

// A flooder's send queue, held to what one client would queue. On loopback the flooders share the
// relay's kernel: a thousand send queues grown to 4 MiB each put the whole machine's TCP under
// memory pressure, where the kernel drops packets and anybody's message waits for a 200 ms
// retransmission. A remote flooder's queue lives in its own machine.
inline void holdSendQueue(int fd) {
    int bytes = 262144;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
}

// How often this machine's TCP has entered memory pressure since it started: a bystander's slow
// round trip during a rise is the kernel's, not the relay's.
inline long tcpMemoryPressures() {
    std::ifstream in("/proc/net/netstat");
    std::string names, values;
    while (std::getline(in, names) && std::getline(in, values)) {
        if (names.rfind("TcpExt:", 0) != 0) {
            continue;
        }
        std::istringstream n(names), v(values);
        std::string name, value;
        while (n >> name && v >> value) {
            if (name == "TCPMemoryPressures") {
                return std::stol(value);
            }
        }
    }
    return -1;
}

// A plain socket from `from` upgraded to a WebSocket on `target`; -1 when the relay refused it.
// `receiveBuffer`, when given, is the socket's receive buffer, set before it connects.
inline int rawOpen(uint16_t port, const std::string& target, const std::string& from, int receiveBuffer = 0) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (receiveBuffer > 0) {
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    }
    sockaddr_in local{}, remote{};
    local.sin_family = remote.sin_family = AF_INET;
    ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
    remote.sin_port = htons(port);
    timeval limit{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        ::close(fd);
        return -1;
    }
    std::string request = "GET " + target +
                          " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    std::string answer;
    char c;
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())) {
        ::close(fd);
        return -1;
    }
    while (answer.size() < 4096 &&
           (answer.size() < 4 || answer.compare(answer.size() - 4, 4, "\r\n\r\n") != 0)) {
        if (::read(fd, &c, 1) != 1) {
            ::close(fd);
            return -1;
        }
        answer += c;
    }
    if (answer.compare(0, 12, "HTTP/1.1 101") != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace welmo::benchload
