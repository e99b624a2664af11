// The relay program's peak memory against the number of addresses holding it busy, in two cases:
// stalled pairs (ten per address, whose device never reads while the Mac's side sends 1 MiB messages
// as fast as the relay takes them), and early data (ten ids per address whose Mac never opens a
// stream, with up to 32 devices each sending 1 MiB frames from the moment they connect, and
// connecting again once sent away). For each count of addresses (10, 50, 100 by default), a relay of
// its own on loopback for a few seconds; meanwhile a bystander pair from another address goes back
// and forth, and, with early data, a new device of the bystander's Mac pairs again and again. Prints
// the relay's peak resident memory (VmHWM) against its documented bound of 256 MiB in all, the
// bystander's round trips and the new pairings' times (min, median, max). Devices per id are as many
// as this process's descriptors allow; a run longer than the relay's opening time (10 s) includes
// the devices sent away and coming back.
// With half-open, 3,000 connections a second spread over the addresses never finish their request,
// while a bystander opens new pairs.
// Usage: bench_relay_memory [seconds] [stalled|early|early-unread|unread|half-open...] [addresses...]
#include "Figures.hpp"
#include "HalfOpen.hpp"
#include "RelayProcess.hpp"
#include "Unread.hpp"
#include "bench/Result.hpp"

#include <poll.h>
#include <thread>

using namespace welmo;
using namespace welmo::testing;
using namespace welmo::benchload;

namespace {

void runEarly(size_t addresses, size_t devicesPerID, int seconds) {
    Relay relay;
    WelmoRelayURL::setBase(
        *Url::parse("ws://127.0.0.1:" + std::to_string(relay.port) + "/api/welmo-relay/v1/"));
    // Every socket the flood holds: listeners drained of their announcements, devices sending.
    struct Flooder {
        std::string target, from;
        bool device = false;
        size_t at = 0;
    };
    std::vector<Flooder> flooders;
    std::vector<pollfd> fds;
    size_t refused = 0;
    for (size_t a = 0; a < addresses; ++a) {
        std::string from = "127.2." + std::to_string(a / 250) + "." + std::to_string(a % 250 + 1);
        for (int m = 0; m < 10; ++m) {
            std::string macID = "mac-" + std::to_string(a) + "-" + std::to_string(m);
            std::string listen = targetOf(WelmoRelayURL::listen(macID, "tok-" + macID));
            int fd = rawOpen(relay.port, listen, from);
            if (fd < 0) {
                std::fprintf(stderr, "error: the relay does not take a listener\n");
                std::exit(1);
            }
            flooders.push_back({listen, from, false, 0});
            fds.push_back({fd, POLLIN, 0});
            for (size_t d = 0; d < devicesPerID; ++d) {
                flooders.push_back({targetOf(WelmoRelayURL::connect(macID)), from, true, 0});
                fds.push_back({-1, POLLOUT, 0});
            }
        }
    }
    Pair bystander = bystanderPair(relay.port);
    double idleRSS = relay.memory("VmRSS:");
    std::string frame = maskedHead(0x82, 1'048'576) + std::string(1'048'576, 'e');
    std::atomic<bool> flooding{true};
    std::thread flood([&] {
        std::vector<char> drain(65536);
        while (flooding) {
            // Devices sent away come back at once.
            for (size_t i = 0; i < fds.size() && flooding; ++i) {
                if (fds[i].fd < 0 && flooders[i].device) {
                    fds[i].fd = rawOpen(relay.port, flooders[i].target, flooders[i].from);
                    if (fds[i].fd >= 0) {
                        holdSendQueue(fds[i].fd);
                    }
                    flooders[i].at = 0;
                    refused += fds[i].fd < 0 ? 1 : 0;
                }
            }
            if (::poll(fds.data(), fds.size(), 100) <= 0) {
                continue;
            }
            for (size_t i = 0; i < fds.size(); ++i) {
                if (fds[i].fd < 0) {
                    continue;
                }
                ssize_t n = 0;
                if (fds[i].revents & (POLLERR | POLLHUP)) {
                    n = -1;
                    errno = EPIPE;
                } else if (flooders[i].device && (fds[i].revents & POLLOUT)) {
                    size_t at = flooders[i].at;
                    n = ::send(fds[i].fd, frame.data() + at, frame.size() - at, MSG_DONTWAIT | MSG_NOSIGNAL);
                    if (n > 0) {
                        flooders[i].at = (at + size_t(n)) % frame.size();
                    }
                } else if (fds[i].revents & POLLIN) {
                    n = ::recv(fds[i].fd, drain.data(), drain.size(), MSG_DONTWAIT);
                    n = n == 0 ? -1 : n;
                }
                if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                    ::close(fds[i].fd);
                    fds[i].fd = -1;
                    if (!flooders[i].device) {
                        flooding = false;
                        std::fprintf(stderr, "error: the relay ended a listener\n");
                    }
                }
            }
        }
    });
    std::vector<double> trips, pairings;
    double peakRSS = 0;
    auto until = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < until && flooding) {
        auto t = Clock::now();
        trips.push_back(roundTripMs(bystander));
        // A new device of the bystander's Mac: connected, announced, joined, its first message through.
        auto p = Clock::now();
        RawClient device, stream;
        std::optional<std::string> streamID;
        if (device.open(relay.port, WelmoRelayURL::connect("bystander"), "127.0.0.3") != 101 ||
            !(streamID = WelmoRelayURL::announcedStream(bystander.listener->read().value_or(""))) ||
            stream.open(relay.port, WelmoRelayURL::stream("bystander", *streamID, "tok-bystander"),
                        "127.0.0.2") != 101 ||
            !device.write("hello", std::chrono::seconds(30)) || stream.read() != "hello") {
            std::fprintf(stderr, "error: a new device of the bystander could not pair\n");
            std::exit(1);
        }
        pairings.push_back(msSince(p));
        peakRSS = std::max(peakRSS, relay.memory("VmRSS:"));
        std::this_thread::sleep_until(t + std::chrono::milliseconds(100));
    }
    flooding = false;
    flood.join();
    for (auto& f : fds) {
        if (f.fd >= 0) {
            ::close(f.fd);
        }
    }
    std::printf(
        "%4zu addresses, %5zu early devices: peak RSS %7.1f MiB (VmHWM %7.1f MiB; bound 256 MiB in all); "
        "%zu reconnections refused\n",
        addresses, addresses * 10 * devicesPerID, peakRSS, relay.memory("VmHWM:"), refused);
    std::printf("  before the frames: RSS %.1f MiB\n", idleRSS);
    benchload::printFigures("  bystander round trip", trips, "ms");
    benchload::printFigures("  new pairing", pairings, "ms");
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
    Pair bystander = bystanderPair(relay.port);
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
        trips.push_back(roundTripMs(bystander));
        peakRSS = std::max(peakRSS, relay.memory("VmRSS:"));
        std::this_thread::sleep_until(t + std::chrono::milliseconds(100));
    }
    flooding = false;
    flood.join();
    std::printf(
        "%4zu addresses, %5zu stalled pairs: peak RSS %7.1f MiB (VmHWM %7.1f MiB; bound 256 MiB in all)\n",
        addresses, pairs.size(), peakRSS, relay.memory("VmHWM:"));
    benchload::printFigures("  bystander round trip", trips, "ms");
    const std::string what = std::to_string(addresses) + " addresses of stalled pairs";
    bench::result("bench_relay_memory", what, "peak resident memory, MiB", peakRSS);
    if (!trips.empty()) {
        std::sort(trips.begin(), trips.end());
        bench::result("bench_relay_memory", what, "-", "a bystander's round trip, ms", trips.front(),
                      trips[trips.size() / 2], trips.back());
    }
}

} // namespace

int main(int argc, char** argv) {
    int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    std::vector<std::string> cases;
    std::vector<size_t> counts;
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "stalled" || arg == "early" || arg == "unread" || arg == "early-unread" ||
            arg == "half-open") {
            cases.push_back(arg);
        } else {
            counts.push_back(size_t(std::atoll(argv[i])));
        }
    }
    auto wanted = [&](const std::string& name) {
        return cases.empty() || std::find(cases.begin(), cases.end(), name) != cases.end();
    };
    if (counts.empty()) {
        counts = {10, 50, 100};
    }
    // A stalled pair is three clients of a socket, an epoll and an event descriptor each; an address of
    // unread streams holds 21 plain sockets.
    // Half-open connections are as many as the relay keeps, whatever the number of addresses.
    size_t perAddress = wanted("stalled")                                               ? 90
                        : wanted("early") || wanted("unread") || wanted("early-unread") ? 25
                                                                                        : 0;
    if (!allowDescriptors(counts.back() * perAddress + 1024)) {
        std::fprintf(stderr, "error: this process may not open enough descriptors\n");
        return 1;
    }
    if (wanted("stalled")) {
        std::printf("relay memory: ten stalled pairs per address, 1 MiB messages, %d s each\n", seconds);
        for (size_t n : counts) {
            run(n, seconds);
        }
    }
    if (wanted("early-unread") || wanted("unread")) {
        std::printf("relay memory: one Mac and ten devices per address sending 1 MiB frames, the Mac's "
                    "streams opened with a 4 KiB receive buffer and never read, %d s each\n",
                    seconds);
    }
    for (bool early : {true, false}) {
        if (wanted(early ? "early-unread" : "unread")) {
            for (size_t n : counts) {
                runUnread(n, seconds, early);
            }
        }
    }
    if (wanted("half-open")) {
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        allowDescriptors(limit.rlim_max);
        std::printf("relay under connections that never finish their request, %d s each\n", seconds);
        for (size_t n : counts) {
            runHalfOpen(n, seconds, 3000);
        }
    }
    if (wanted("early")) {
        // As many devices per id as this process and the relay may both keep open, up to 32.
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        size_t fit = size_t(limit.rlim_max > 2048 ? limit.rlim_max - 2048 : 0) / (counts.back() * 10);
        size_t devices = std::min<size_t>(32, fit > 1 ? fit - 1 : 1);
        allowDescriptors(limit.rlim_max);
        std::printf("relay memory: ten ids per address, %zu devices each sending 1 MiB frames before their "
                    "stream opens, %d s each\n",
                    devices, seconds);
        for (size_t n : counts) {
            runEarly(n, devices, seconds);
        }
    }
    return 0;
}
