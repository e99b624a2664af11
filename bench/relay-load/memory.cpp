// The relay program's peak memory against the number of addresses holding stalled pairs: for each
// count of addresses (10, 50, 100 by default), a relay of its own on loopback, ten pairs per address
// whose device never reads while the Mac's side sends 1 MiB messages as fast as the relay takes them,
// for a few seconds; meanwhile a bystander pair from another address goes back and forth. Prints the
// relay's peak resident memory (VmHWM) per count against its documented bound of 256 MiB in all, and
// the bystander's round trips (min, median, max).
// Usage: bench_relay_memory [seconds] [addresses...]
#include "Figures.hpp"
#include "RawClient.hpp"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace welmo;
using namespace welmo::testing;
using Clock = std::chrono::steady_clock;

namespace {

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
        pid = ::fork();
        if (pid == 0) {
            ::dup2(out[1], 1);
            int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 2);
            std::string state = dir + "/b.json", pushes = dir + "/p.jsonl";
            ::execl(RELAY, RELAY, "--listen", "127.0.0.1:0", "--state", state.c_str(), "--push-log",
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
std::optional<Pair> pair(uint16_t port, const std::string& macID, const std::string& from) {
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

void run(size_t addresses, int seconds) {
    Relay relay;
    WelmoRelayURL::setBase(
        *Url::parse("ws://127.0.0.1:" + std::to_string(relay.port) + "/api/welmo-relay/v1/"));
    std::vector<Pair> pairs;
    for (size_t a = 0; a < addresses; ++a) {
        std::string from = "127.2." + std::to_string(a / 250) + "." + std::to_string(a % 250 + 1);
        for (int m = 0; m < 10; ++m) {
            auto p = pair(relay.port, "mac-" + std::to_string(a) + "-" + std::to_string(m), from);
            if (!p) {
                std::fprintf(stderr, "error: the relay does not join a pair\n");
                std::exit(1);
            }
            pairs.push_back(std::move(*p));
        }
    }
    auto bystander = pair(relay.port, "bystander", "127.0.0.2");
    if (!bystander) {
        std::fprintf(stderr, "error: the relay does not join the bystander\n");
        std::exit(1);
    }
    // One 1 MiB message, masked with the zero key, sent again and again on every stream at once.
    std::string frame = maskedHead(0x82, 1'048'576) + std::string(1'048'576, 'm');
    std::vector<pollfd> fds;
    std::vector<size_t> at(pairs.size(), 0);
    for (auto& p : pairs) {
        int fd = p.stream->ws.next_layer().native_handle();
        fds.push_back({fd, POLLOUT, 0});
    }
    std::atomic<bool> flooding{true};
    std::thread flood([&] {
        while (flooding) {
            if (::poll(fds.data(), fds.size(), 100) <= 0) {
                continue;
            }
            for (size_t i = 0; i < fds.size(); ++i) {
                if (fds[i].revents & POLLOUT) {
                    ssize_t n = ::send(fds[i].fd, frame.data() + at[i], frame.size() - at[i],
                                       MSG_DONTWAIT | MSG_NOSIGNAL);
                    if (n > 0) {
                        at[i] = (at[i] + size_t(n)) % frame.size();
                    } else if (n < 0 && errno != EAGAIN) {
                        fds[i].events = 0;
                    }
                }
            }
        }
    });
    std::vector<double> trips;
    double peakRSS = 0;
    auto until = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < until) {
        auto t = Clock::now();
        if (!bystander->device->write("ping", std::chrono::seconds(30)) || !bystander->stream->read() ||
            !bystander->stream->write("pong", std::chrono::seconds(30)) || !bystander->device->read()) {
            std::fprintf(stderr, "error: the bystander pair broke\n");
            std::exit(1);
        }
        trips.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
        peakRSS = std::max(peakRSS, relay.memory("VmRSS:"));
        std::this_thread::sleep_until(t + std::chrono::milliseconds(100));
    }
    flooding = false;
    flood.join();
    std::printf(
        "%4zu addresses, %5zu stalled pairs: peak RSS %7.1f MiB (VmHWM %7.1f MiB; bound 256 MiB in all)\n",
        addresses, pairs.size(), peakRSS, relay.memory("VmHWM:"));
    benchload::printFigures("  bystander round trip", trips, "ms");
}

} // namespace

int main(int argc, char** argv) {
    int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    std::vector<size_t> counts;
    for (int i = 2; i < argc; ++i) {
        counts.push_back(size_t(std::atoll(argv[i])));
    }
    if (counts.empty()) {
        counts = {10, 50, 100};
    }
    if (!allowDescriptors(counts.back() * 40 + 1024)) {
        std::fprintf(stderr, "error: this process may not open enough descriptors\n");
        return 1;
    }
    std::printf("relay memory: ten stalled pairs per address, 1 MiB messages, %d s each\n", seconds);
    for (size_t n : counts) {
        run(n, seconds);
    }
    return 0;
}
