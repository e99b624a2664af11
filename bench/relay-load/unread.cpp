// Pairs whose Mac opens each stream with a small receive buffer and never reads it, from many
// addresses: per address one Mac listening and ten devices, each sending 1 MiB frames, in two cases:
// early data (each device sends up to 4 MiB, what the relay keeps for it, before its stream opens)
// and none (the devices send only once their streams are open). A bystander from another address
// meanwhile sends 64-byte messages back and forth on a standing pair and on a fresh pair each round,
// and on a standing pair of a second relay nobody floods, in turn; then every socket of the flood
// closes at once, and for 3 s the two standing pairs go back and forth every 10 ms.
#include "Unread.hpp"

#include "Figures.hpp"
#include "FrameFlood.hpp"
#include "RelayProcess.hpp"
#include "bench/Result.hpp"

#include <thread>

namespace welmo::benchload {

using testing::FrameFlood;

namespace {

constexpr size_t devicesPerAddress = 10;
// What a device sends before its stream opens: what the relay keeps for a device waiting for it.
constexpr size_t earlyBytes = 4 * 1'048'576;
constexpr int smallReceiveBuffer = 4096;
// How long after its announcement a device's stream opens, when its device sends before.
constexpr std::chrono::seconds earlyTime{2};
// A bystander's message that has not come back by then counts as timed out.
constexpr std::chrono::seconds bystanderLimit{5};

bool readAll(int fd, void* into, size_t size) {
    auto* at = static_cast<char*>(into);
    while (size > 0) {
        ssize_t n = ::read(fd, at, size);
        if (n <= 0) {
            return false;
        }
        at += n;
        size -= size_t(n);
    }
    return true;
}

// One small unmasked frame's payload from a blocking socket (an announcement on a listen socket).
std::optional<std::string> smallFrame(int fd) {
    uint8_t head[2];
    if (!readAll(fd, head, 2) || (head[1] & 0x7f) > 125) {
        return std::nullopt;
    }
    std::string payload(head[1] & 0x7f, '\0');
    if (!readAll(fd, payload.data(), payload.size())) {
        return std::nullopt;
    }
    return payload;
}

struct Address {
    std::string from;
    std::string macID;
    int listener = -1;
    std::vector<int> devices;
    std::vector<std::string> streamIDs;
    std::vector<int> streams;
};

// A Mac listening from `from` and its devices connected, each announced. Past the relay's bound on
// sockets some are refused, or ended for a newcomer: those are counted in `refused` and left out (an
// address whose Mac got no place, or lost it, has none).
Address connectDevices(uint16_t port, size_t index, size_t& refused) {
    Address a;
    a.from = "127.3." + std::to_string(index / 250) + "." + std::to_string(index % 250 + 1);
    a.macID = "unread-" + std::to_string(index);
    a.listener = rawOpen(port, targetOf(WelmoRelayURL::listen(a.macID, "tok-" + a.macID)), a.from);
    if (a.listener < 0) {
        refused += 1 + devicesPerAddress;
        return a;
    }
    timeval limit{5, 0};
    ::setsockopt(a.listener, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    for (size_t d = 0; d < devicesPerAddress; ++d) {
        int fd = rawOpen(port, targetOf(WelmoRelayURL::connect(a.macID)), a.from);
        if (fd < 0) {
            ++refused;
            continue;
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        holdSendQueue(fd);
        a.devices.push_back(fd);
    }
    for (size_t d = 0; d < a.devices.size(); ++d) {
        auto streamID = WelmoRelayURL::announcedStream(smallFrame(a.listener).value_or(""));
        if (!streamID) {
            // The Mac was ended for a newcomer: its devices have nobody to wait for.
            refused += a.devices.size() + 1;
            for (int fd : a.devices) {
                ::close(fd);
            }
            ::close(a.listener);
            return {};
        }
        a.streamIDs.push_back(*streamID);
    }
    return a;
}

// Milliseconds for a 64-byte message there and back through a pair; nothing when it did not come
// back within the bystander's limit.
std::optional<double> smallRoundTrip(RawClient& device, RawClient& stream) {
    const std::string message(64, 'b');
    auto t = Clock::now();
    if (!device.write(message, bystanderLimit) || stream.read(bystanderLimit) != message ||
        !stream.write(message, bystanderLimit) || device.read(bystanderLimit) != message) {
        return std::nullopt;
    }
    return msSince(t);
}

} // namespace

void runUnread(size_t addresses, int seconds, bool early) {
    Untouched control;
    auto& untouched = control.pair;
    Relay relay;
    WelmoRelayURL::setBase(
        *Url::parse("ws://127.0.0.1:" + std::to_string(relay.port) + "/api/welmo-relay/v1/"));
    long pressuresBefore = tcpMemoryPressures();
    Pair bystander = bystanderPair(relay.port);
    FrameFlood flood(maskedHead(0x82, 1'048'576) + std::string(1'048'576, 'u'));
    flood.most = early ? earlyBytes : 0;
    std::vector<Address> all;
    size_t opened = 0, refused = 0;
    auto openStreams = [&](Address& a) {
        for (const auto& streamID : a.streamIDs) {
            int fd = rawOpen(relay.port, targetOf(WelmoRelayURL::stream(a.macID, streamID, "tok-" + a.macID)),
                             a.from, smallReceiveBuffer);
            refused += fd < 0 ? 1 : 0;
            a.streams.push_back(fd);
        }
        ++opened;
    };
    std::vector<Clock::time_point> announced;
    for (size_t a = 0; a < addresses || opened < all.size();) {
        if (a < addresses) {
            auto address = connectDevices(relay.port, a++, refused);
            for (int fd : address.devices) {
                flood.add(fd);
            }
            all.push_back(std::move(address));
            announced.push_back(Clock::now());
        }
        // Each address's devices send from the moment they are connected, while the next ones
        // connect: the first addresses fill much of the relay before the last come. Their streams
        // open a while later, well within the relay's time for them.
        flood.pump(std::chrono::milliseconds(a < addresses ? 0 : 10));
        while (opened < all.size() && (!early || Clock::now() - announced[opened] > earlyTime)) {
            openStreams(all[opened]);
        }
    }
    flood.raise(SIZE_MAX);
    std::thread flooding([&] { flood.pump(std::chrono::hours(1)); });

    std::vector<double> fresh;
    // Round trips on the flooded relay's standing pair and on the untouched relay's, in turn.
    struct Series {
        std::vector<double> flooded, untouched, ratios;
        size_t timedOut = 0;
    };
    Series during, ending;
    // One of each, the untouched one first when `controlFirst`; false once the flooded one broke.
    auto inTurn = [&](Series& into, bool controlFirst) {
        auto quiet = controlFirst ? smallRoundTrip(*untouched.device, *untouched.stream) : std::nullopt;
        auto trip = smallRoundTrip(*bystander.device, *bystander.stream);
        if (!controlFirst) {
            quiet = smallRoundTrip(*untouched.device, *untouched.stream);
        }
        trip ? into.flooded.push_back(*trip) : void(++into.timedOut);
        if (quiet) {
            into.untouched.push_back(*quiet);
            if (trip) {
                into.ratios.push_back(*trip / *quiet);
            }
        }
        return trip.has_value();
    };
    size_t timedOut = 0, tries = 0;
    bool standingBroke = false;
    double peakRSS = 0;
    auto until = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < until) {
        auto t = Clock::now();
        if (!standingBroke) {
            ++tries;
            standingBroke = !inTurn(during, tries % 2 == 0);
        }
        // A fresh pair of the bystander's Mac: its first messages there and back.
        RawClient device, stream;
        std::optional<std::string> streamID;
        ++tries;
        if (device.open(relay.port, WelmoRelayURL::connect("bystander"), "127.0.0.3") != 101 ||
            !(streamID =
                  WelmoRelayURL::announcedStream(bystander.listener->read(bystanderLimit).value_or(""))) ||
            stream.open(relay.port, WelmoRelayURL::stream("bystander", *streamID, "tok-bystander"),
                        "127.0.0.2") != 101) {
            ++timedOut;
        } else if (auto trip = smallRoundTrip(device, stream)) {
            fresh.push_back(*trip);
        } else {
            ++timedOut;
        }
        peakRSS = std::max(peakRSS, relay.memory("VmRSS:"));
        std::this_thread::sleep_until(t + std::chrono::milliseconds(100));
    }
    flood.going = false;
    flooding.join();
    // The flood's end: every socket of it closes at once, with what it sent unread; the standing
    // pairs of both relays go back and forth meanwhile, in turn.
    for (auto& a : all) {
        for (int fd : a.devices) {
            ::close(fd);
        }
        for (int fd : a.streams) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
        ::close(a.listener);
    }
    auto endUntil = Clock::now() + std::chrono::seconds(3);
    for (int round = 0; Clock::now() < endUntil && !standingBroke; ++round) {
        standingBroke = !inTurn(ending, round % 2 == 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::printf("%4zu addresses, %5zu devices, %s, streams never read: peak RSS %7.1f MiB (VmHWM %7.1f MiB; "
                "bound 256 MiB in all); %zu MiB sent, %zu sockets refused\n",
                addresses, flood.sockets.size(), early ? "4 MiB early each" : "no early data", peakRSS,
                relay.memory("VmHWM:"), flood.total() >> 20, refused);
    printFigures("  bystander round trip, standing pair", during.flooded, "ms");
    printFigures("  bystander round trip, fresh pair", fresh, "ms");
    printFigures("  same rounds, untouched relay", during.untouched, "ms");
    printFigures("  flooded / untouched, round by round", during.ratios, "x");
    printFigures("  as the flood's sockets all close (3 s)", ending.flooded, "ms");
    printFigures("  same rounds, untouched relay", ending.untouched, "ms");
    printFigures("  flooded / untouched, round by round", ending.ratios, "x");
    std::printf("  bystander messages not back within %lld s as the flood ended: %zu of %zu\n",
                (long long)bystanderLimit.count(), ending.timedOut, ending.flooded.size() + ending.timedOut);
    std::printf("  bystander messages not back within %lld s: %zu of %zu\n",
                (long long)bystanderLimit.count(), timedOut + during.timedOut, tries);
    std::printf("  the machine's TCP entered memory pressure %ld times meanwhile\n",
                tcpMemoryPressures() - pressuresBefore);
    const std::string what = std::to_string(addresses) + " addresses of unread streams, " +
                             (early ? "early data" : "no early data");
    bench::result("bench_relay_memory", what, "peak resident memory, MiB", peakRSS);
    std::vector<double> trips = during.flooded;
    trips.insert(trips.end(), fresh.begin(), fresh.end());
    std::sort(trips.begin(), trips.end());
    if (!trips.empty()) {
        bench::result("bench_relay_memory", what, "-", "a bystander's round trip, ms", trips.front(),
                      trips[trips.size() / 2], trips.back());
    }
    bench::result("bench_relay_memory", what, "bystander messages timed out",
                  double(timedOut + during.timedOut));
    auto& closing = ending.flooded;
    std::sort(closing.begin(), closing.end());
    if (!closing.empty()) {
        bench::result("bench_relay_memory", what + ", as it ends", "-", "a bystander's round trip, ms",
                      closing.front(), closing[closing.size() / 2], closing.back());
    }
}

} // namespace welmo::benchload
