// Connections that never finish their request, from many addresses: each connects, sends the start
// of a request head and nothing more, and is closed once the relay closes it. Meanwhile a bystander
// opens a new pair each round and passes one message through it, on the flooded relay and on a
// second relay nobody floods, the two in turn: the time from connecting to the message's arrival.
#include "HalfOpen.hpp"

#include "Figures.hpp"
#include "RelayProcess.hpp"
#include "bench/Result.hpp"

#include <atomic>
#include <sys/epoll.h>
#include <thread>
#include <unordered_map>

namespace welmo::benchload {

namespace {

// A new pair's steps that take longer than this count as failed.
constexpr std::chrono::seconds newcomerLimit{5};

// How long a connection the relay has not accepted is kept before the flooder gives up on it.
constexpr std::chrono::seconds connectingLimit{3};

struct HalfOpenFlood {
    uint16_t port;
    size_t addresses;
    size_t perSecond;
    std::atomic<bool> going{true};
    std::atomic<size_t> opened{0}, endedByRelay{0}, notConnected{0};
    size_t most = 0;

    void run() {
        int poller = ::epoll_create1(EPOLL_CLOEXEC);
        std::unordered_map<int, Clock::time_point> open;
        const std::string start = "GET /api/welmo-relay/v1/x/connect HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        sockaddr_in remote{};
        remote.sin_family = AF_INET;
        ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
        remote.sin_port = htons(port);
        size_t next = 0;
        auto began = Clock::now();
        std::vector<epoll_event> events(1024);
        auto closeFd = [&](int fd) {
            ::epoll_ctl(poller, EPOLL_CTL_DEL, fd, nullptr);
            ::close(fd);
            open.erase(fd);
        };
        while (going) {
            // As many new connections as the rate asks for by now, each from the next address.
            double due = std::chrono::duration<double>(Clock::now() - began).count() * double(perSecond);
            for (; opened < size_t(due) && going; ++opened) {
                size_t a = next++ % addresses;
                std::string from = "127.4." + std::to_string(a / 250) + "." + std::to_string(a % 250 + 1);
                int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
                sockaddr_in local{};
                local.sin_family = AF_INET;
                ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
                if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
                    (::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0 &&
                     errno != EINPROGRESS)) {
                    if (fd >= 0) {
                        ::close(fd);
                    }
                    ++notConnected;
                    continue;
                }
                ::send(fd, start.data(), start.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                epoll_event e{};
                e.events = EPOLLIN | EPOLLRDHUP;
                e.data.fd = fd;
                ::epoll_ctl(poller, EPOLL_CTL_ADD, fd, &e);
                open[fd] = Clock::now();
            }
            most = std::max(most, open.size());
            int n = ::epoll_wait(poller, events.data(), int(events.size()), 1);
            for (int i = 0; i < n; ++i) {
                closeFd(events[i].data.fd);
                ++endedByRelay;
            }
            // Connections still waiting for the relay's accept after a while are given up.
            if (open.size() > 16'000) {
                auto old = Clock::now() - connectingLimit;
                for (auto it = open.begin(); it != open.end();) {
                    if (it->second < old) {
                        ::epoll_ctl(poller, EPOLL_CTL_DEL, it->first, nullptr);
                        ::close(it->first);
                        it = open.erase(it);
                    } else {
                        ++it;
                    }
                }
            }
        }
        for (auto& [fd, since] : open) {
            ::close(fd);
        }
        ::close(poller);
    }
};

// Milliseconds from a new device's connecting to its first message's arrival at the Mac's new
// stream; nothing when a step failed or took longer than the limit.
std::optional<double> newPair(uint16_t port, Pair& mac, bool& answered) {
    auto t = Clock::now();
    RawClient device, stream;
    int status = device.open(port, WelmoRelayURL::connect("bystander"), "127.0.0.3");
    answered = status != 0;
    if (status != 101) {
        return std::nullopt;
    }
    auto announcement = mac.listener->read(newcomerLimit);
    auto streamID = announcement ? WelmoRelayURL::announcedStream(*announcement) : std::nullopt;
    if (!streamID ||
        stream.open(port, WelmoRelayURL::stream("bystander", *streamID, "tok-bystander"), "127.0.0.2") !=
            101 ||
        !device.write("hello", newcomerLimit) || stream.read(newcomerLimit) != "hello") {
        return std::nullopt;
    }
    return msSince(t);
}

} // namespace

void runHalfOpen(size_t addresses, int seconds, size_t perSecond) {
    Untouched control;
    Relay relay;
    WelmoRelayURL::setBase(
        *Url::parse("ws://127.0.0.1:" + std::to_string(relay.port) + "/api/welmo-relay/v1/"));
    Pair bystander = bystanderPair(relay.port);
    HalfOpenFlood flood{relay.port, addresses, perSecond};
    std::thread flooding([&] { flood.run(); });
    std::vector<double> flooded, quiet, ratios;
    size_t failed = 0, unanswered = 0, tries = 0;
    auto until = Clock::now() + std::chrono::seconds(seconds);
    for (int round = 0; Clock::now() < until; ++round) {
        auto t = Clock::now();
        // In turn, each first every other round.
        std::optional<double> a, b;
        bool answeredA = true, answeredB = true;
        if (round % 2 == 0) {
            b = newPair(control.relay.port, control.pair, answeredB);
        }
        a = newPair(relay.port, bystander, answeredA);
        if (round % 2 == 1) {
            b = newPair(control.relay.port, control.pair, answeredB);
        }
        ++tries;
        a ? flooded.push_back(*a) : void(++failed);
        unanswered += answeredA ? 0 : 1;
        if (b) {
            quiet.push_back(*b);
            if (a) {
                ratios.push_back(*a / *b);
            }
        }
        std::this_thread::sleep_until(t + std::chrono::milliseconds(250));
    }
    flood.going = false;
    flooding.join();
    std::printf("%4zu addresses, %zu connections a second never finishing their request: %zu opened in %d s, "
                "%zu closed by the relay, at most %zu open at once\n",
                addresses, perSecond, flood.opened.load(), seconds, flood.endedByRelay.load(), flood.most);
    printFigures("  new pair and its first message", flooded, "ms");
    printFigures("  same rounds, untouched relay", quiet, "ms");
    printFigures("  flooded / untouched, round by round", ratios, "x");
    std::printf("  new pairs that failed: %zu of %zu (%zu got no HTTP answer)\n", failed, tries, unanswered);
    const std::string what = std::to_string(addresses) + " addresses of unfinished requests";
    if (!flooded.empty()) {
        std::sort(flooded.begin(), flooded.end());
        bench::result("bench_relay_memory", what, "-", "a new pair and its first message, ms",
                      flooded.front(), flooded[flooded.size() / 2], flooded.back());
    }
    bench::result("bench_relay_memory", what, "new pairs failed", double(failed));
}

} // namespace welmo::benchload
