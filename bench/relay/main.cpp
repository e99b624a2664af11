// The relay program ("tovwelmo-relay") on loopback, every side pinned to the same cores (the first
// four this program may use), in one run:
//  1. the round trip of a small message (64 bytes) from a device pipe through the relay to an echo,
//     beside the same device pipe through socat (`socat -b 262144`, one TCP hop) to the same echo:
//     Beast's WebSocket echo loop in a process of its own, as the Mac's stream behind the relay
//     (this program run as "--echo-mac") and as a server behind socat ("--echo-server"). About 1 is
//     a relay that costs what a plain forwarder costs; beside it, what the hop ran per round trip
//     and how often it was moved between processors. Each hop carries one device connection through
//     every round; the variants take turns round by round.
//  2. 1 MiB messages one way through the relay and through socat, 2 GiB per variant and round:
//     throughput and the hop's processor time from its first byte to its last (target: throughput
//     at least socat's).
//  3. a pair whose Mac side never reads while the device floods it with 64 KiB messages (default
//     20 s): the relay's resident memory (target: grows by less than 64 MiB) and the round trip of
//     another pair meanwhile (target: under 50 ms).
// Usage: bench_relay [rounds] [flood seconds]. Prints figures and ours/peer ratios (min, median,
// max), each round beside the machine's load; fails only when the relay or socat cannot be run or reached,
// never on a figure.
#include "Hops.hpp"
#include "RemoteCore/WebSocketPipe.hpp"
#include "RemoteCore/WelmoRelayURL.hpp"
#include "Throughput.hpp"
#include "bench/Result.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <future>
#include <iostream>
#include <mutex>
#include <sched.h>

namespace welmo::benchrelay {

namespace {

// ---- the echo: Beast's loop, as a server behind socat or as the Mac's stream behind the relay ----

struct EchoSession : std::enable_shared_from_this<EchoSession> {
    websocket::stream<beast::tcp_stream> ws;
    beast::flat_buffer buffer;
    std::deque<std::shared_ptr<const std::string>> outbox;
    bool writing = false;

    explicit EchoSession(tcp::socket s) : ws(std::move(s)) {}

    // As a server the opening is taken first; as a client it was made before.
    void start(bool server) {
        beast::get_lowest_layer(ws).socket().set_option(tcp::no_delay(true));
        ws.read_message_max(1'048'576);
        ws.auto_fragment(false);
        if (!server) {
            read();
            return;
        }
        ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        ws.async_accept([me = shared_from_this()](const error_code& ec) {
            if (!ec) {
                me->read();
            }
        });
    }
    void read() {
        ws.async_read(buffer, [me = shared_from_this()](const error_code& ec, size_t) {
            if (ec) {
                return;
            }
            // Copied out, as a plain server does, so that reading goes on while it is written.
            auto data = std::make_shared<const std::string>(beast::buffers_to_string(me->buffer.data()));
            me->buffer.consume(me->buffer.size());
            me->outbox.push_back(std::move(data));
            if (!me->writing) {
                me->write();
            }
            me->read();
        });
    }
    void write() {
        writing = true;
        ws.binary(true);
        auto data = outbox.front();
        ws.async_write(asio::buffer(*data), [me = shared_from_this(), data](const error_code& ec, size_t) {
            me->writing = false;
            me->outbox.pop_front();
            if (!ec && !me->outbox.empty()) {
                me->write();
            }
        });
    }
};

int echoServer() {
    asio::io_context io;
    tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    std::cout << "listening on 127.0.0.1:" << acceptor.local_endpoint().port() << std::endl;
    std::function<void()> accept = [&] {
        acceptor.async_accept([&](const error_code& ec, tcp::socket s) {
            if (!ec) {
                std::make_shared<EchoSession>(std::move(s))->start(true);
            }
            accept();
        });
    };
    accept();
    io.run();
    return 0;
}

// The Mac's side at the relay on `port`: listens, and echoes on each stream it is told of.
int echoMac(uint16_t port) {
    asio::io_context io;
    useBase(port);
    Url listenURL = WelmoRelayURL::listen("bench-mac", "bench-token");
    websocket::stream<beast::tcp_stream> listen(io);
    error_code ec;
    beast::get_lowest_layer(listen).connect({asio::ip::make_address("127.0.0.1"), port}, ec);
    if (!ec) {
        listen.handshake("127.0.0.1", listenURL.path + "?" + listenURL.query.value_or(""), ec);
    }
    if (ec) {
        return 1;
    }
    std::cout << "listening on 127.0.0.1:" << port << std::endl;
    beast::flat_buffer announcement;
    std::function<void()> next = [&] {
        listen.async_read(announcement, [&](const error_code& ec, size_t) {
            if (ec) {
                return;
            }
            auto id = WelmoRelayURL::announcedStream(beast::buffers_to_string(announcement.data()));
            announcement.consume(announcement.size());
            if (id) {
                Url url = WelmoRelayURL::stream("bench-mac", *id, "bench-token");
                tcp::socket s(io);
                error_code failed;
                s.connect({asio::ip::make_address("127.0.0.1"), port}, failed);
                auto session = std::make_shared<EchoSession>(std::move(s));
                if (!failed) {
                    session->ws.handshake("127.0.0.1", url.path + "?" + url.query.value_or(""), failed);
                }
                if (!failed) {
                    session->ws.binary(true);
                    session->start(false);
                }
            }
            next();
        });
    };
    next();
    io.run();
    return 0;
}

// ---- the clients: the pipes of the devices and the gateway ----

struct Loop {
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
    std::thread thread{[this] { io.run(); }};
    MessagePipe::Queue queue() { return io.get_executor(); }
    ~Loop() {
        guard.reset();
        io.stop();
        thread.join();
    }
};

// A device pipe that times one round trip at a time.
struct Timer {
    std::shared_ptr<WebSocketPipe> pipe;
    std::mutex lock;
    std::condition_variable changed;
    bool ready = false;
    bool closed = false;
    size_t got = 0;

    bool start(Loop& loop, const Url& url) {
        pipe = std::make_shared<WebSocketPipe>(url);
        pipe->start(
            loop.queue(),
            [this] {
                std::lock_guard g(lock);
                ready = true;
                changed.notify_all();
            },
            [this](Bytes) {
                std::lock_guard g(lock);
                ++got;
                changed.notify_all();
            },
            [this](std::optional<std::string>) {
                std::lock_guard g(lock);
                closed = true;
                changed.notify_all();
            });
        std::unique_lock g(lock);
        changed.wait_for(g, std::chrono::seconds(10), [&] { return ready || closed; });
        return ready;
    }
    // One round trip in microseconds; nothing when the answer did not come.
    std::optional<double> roundTrip(Loop& loop, size_t size) {
        size_t before;
        {
            std::lock_guard g(lock);
            before = got;
        }
        auto start = Steady::now();
        asio::post(loop.io, [this, size] { pipe->send(Bytes(size, 0x5a)); });
        std::unique_lock g(lock);
        if (!changed.wait_for(g, std::chrono::seconds(10), [&] { return got > before || closed; }) ||
            got == before) {
            return std::nullopt;
        }
        return std::chrono::duration<double, std::micro>(Steady::now() - start).count();
    }
    void close(Loop& loop) {
        std::promise<void> done;
        asio::post(loop.io, [&] {
            pipe->close();
            done.set_value();
        });
        done.get_future().wait();
    }
};

// The Mac's side as the gateway has it: a listen pipe, and a stream pipe for each announced device
// that sends every message back.
struct EchoingMac {
    std::string macID, token;
    Loop& loop;
    std::shared_ptr<WebSocketPipe> listen;
    std::vector<std::shared_ptr<WebSocketPipe>> streams;
    std::promise<void> listening;

    EchoingMac(Loop& loop, std::string macID, std::string token)
        : macID(std::move(macID)), token(std::move(token)), loop(loop) {}

    bool start() {
        listen = std::make_shared<WebSocketPipe>(WelmoRelayURL::listen(macID, token));
        auto ready = listening.get_future();
        listen->start(
            loop.queue(), [this] { listening.set_value(); },
            [this](Bytes m) {
                auto id = WelmoRelayURL::announcedStream(std::string(m.begin(), m.end()));
                if (!id) {
                    return;
                }
                auto stream = std::make_shared<WebSocketPipe>(WelmoRelayURL::stream(macID, *id, token));
                std::weak_ptr<WebSocketPipe> weak = stream;
                stream->start(
                    loop.queue(), [] {},
                    [weak](Bytes b) {
                        if (auto s = weak.lock()) {
                            s->send(std::move(b));
                        }
                    },
                    [](std::optional<std::string>) {});
                streams.push_back(stream);
            },
            [](std::optional<std::string>) {});
        return ready.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    }
    void close() {
        std::promise<void> done;
        asio::post(loop.io, [&] {
            listen->close();
            for (auto& s : streams) {
                s->close();
            }
            done.set_value();
        });
        done.get_future().wait();
    }
};

struct Trips {
    double median = 0; // microseconds
    double hopCpu = 0; // the hop's running time per round trip, microseconds
    long moved = 0;    // how often the hop's threads were moved between processors meanwhile
};

// The median round trip of `count` small messages on a device pipe, and what the hop `hop` ran
// for them.
std::optional<Trips> medianRoundTrip(Loop& device, Timer& timer, size_t count, pid_t hop) {
    Figures trips;
    double ranBefore = runNanoseconds(hop);
    long movedBefore = migrations(hop);
    for (size_t i = 0; i < count; ++i) {
        auto t = timer.roundTrip(device, 64);
        if (!t) {
            return std::nullopt;
        }
        trips.add(*t);
    }
    double ran = runNanoseconds(hop) - ranBefore;
    long moved = migrations(hop) - movedBefore;
    return Trips{trips.median(), ran / 1000 / double(count), moved};
}

// False when the round trips could not be made at all.
bool smallMessages(size_t rounds) {
    constexpr size_t count = 500;
    Child relay = startRelay();
    if (relay.port == 0) {
        std::fprintf(stderr, "error: the relay did not start\n");
        return false;
    }
    Child mac({self, "--echo-mac", std::to_string(relay.port)});
    Child echo({self, "--echo-server"});
    if (mac.port == 0 || echo.port == 0) {
        std::fprintf(stderr, "error: the echoes did not start\n");
        return false;
    }
    useBase(relay.port);
    Loop device;
    // Each hop carries one device connection through every round, the relay's as socat's: a hop
    // that is a fresh process each series (socat forwards one connection) is placed anew by the
    // scheduler, while a process that has waited out the other's series may be moved between
    // processors on nearly every wake-up for a while; measured alike, both are long-lived.
    uint16_t socatPort = 0;
    auto socat = startSocat(echo.port, socatPort);
    if (!socat) {
        std::fprintf(stderr, "error: socat did not come to listen on loopback (is it installed?)\n");
        return false;
    }
    Timer throughRelay, throughSocat;
    if (!throughRelay.start(device, WelmoRelayURL::connect("bench-mac"))) {
        std::fprintf(stderr, "error: the device could not connect through the relay\n");
        return false;
    }
    if (!throughSocat.start(device, *Url::parse("ws://127.0.0.1:" + std::to_string(socatPort) + "/"))) {
        std::fprintf(stderr, "error: the device could not connect through socat\n");
        return false;
    }
    // The first few warm the paths up.
    for (int i = 0; i < 20; ++i) {
        for (auto [timer, hop] : {std::pair{&throughRelay, "relay"}, std::pair{&throughSocat, "socat"}}) {
            if (!timer->roundTrip(device, 64)) {
                std::fprintf(stderr, "error: a round trip did not come back (%s)\n", hop);
                return false;
            }
        }
    }
    Figures relayed, forwarded, ratio, cpuRatio;
    std::printf("64-byte round trips to the same echo, %zu per variant and round (median, us; the hop's "
                "running time per round trip, us; how often it was moved between processors)\n",
                count);
    std::printf(
        "round     relay     socat  relay/socat   relay cpu  socat cpu  relay/socat  moved (relay, socat)  "
        "machine\n");
    for (size_t r = 0; r < rounds; ++r) {
        std::optional<Trips> a, b;
        if (r % 2 == 0) {
            a = medianRoundTrip(device, throughRelay, count, relay.pid);
            b = medianRoundTrip(device, throughSocat, count, socat->pid);
        } else {
            b = medianRoundTrip(device, throughSocat, count, socat->pid);
            a = medianRoundTrip(device, throughRelay, count, relay.pid);
        }
        if (!a || !b) {
            std::fprintf(stderr, "error: a round trip did not come back (%s)\n", a ? "socat" : "relay");
            return false;
        }
        relayed.add(a->median);
        forwarded.add(b->median);
        ratio.add(a->median / b->median);
        cpuRatio.add(a->hopCpu / b->hopCpu);
        std::printf("%5zu  %8.1f  %8.1f  %11.2f   %9.1f  %9.1f  %11.2f  %10ld %9ld  %s\n", r + 1, a->median,
                    b->median, a->median / b->median, a->hopCpu, b->hopCpu, a->hopCpu / b->hopCpu, a->moved,
                    b->moved, machineLoad().c_str());
        std::fflush(stdout);
    }
    throughRelay.close(device);
    throughSocat.close(device);
    std::printf("  %-30s min %8.1f  median %8.1f  max %8.1f us\n", "through the relay", relayed.min(),
                relayed.median(), relayed.max());
    std::printf("  %-30s min %8.1f  median %8.1f  max %8.1f us\n", "through socat", forwarded.min(),
                forwarded.median(), forwarded.max());
    std::printf("  %-30s min %8.2f  median %8.2f  max %8.2f (one hop each: about 1)\n",
                "relay / socat, same round", ratio.min(), ratio.median(), ratio.max());
    std::printf("  %-30s min %8.2f  median %8.2f  max %8.2f\n", "hop running time relay / socat",
                cpuRatio.min(), cpuRatio.median(), cpuRatio.max());
    bench::result("bench_relay", "64-byte message", "socat -b 262144", "round trip", ratio.min(),
                  ratio.median(), ratio.max());
    bench::result("bench_relay", "64-byte message", "socat -b 262144", "processor time of the hop",
                  cpuRatio.min(), cpuRatio.median(), cpuRatio.max());
    return true;
}

// ---- the flood ----

// False when the pairs could not be made.
bool flood(int seconds) {
    Child relay = startRelay();
    if (relay.port == 0) {
        std::fprintf(stderr, "error: the relay did not start\n");
        return false;
    }
    useBase(relay.port);
    // The pair that floods: the Mac's stream side reads nothing.
    Blocking listener, device, stream;
    if (!listener.open(relay.port, WelmoRelayURL::listen("flooded", "tok-flooded")) ||
        !device.open(relay.port, WelmoRelayURL::connect("flooded"))) {
        std::fprintf(stderr, "error: the flooded pair could not be made\n");
        return false;
    }
    beast::flat_buffer announcement;
    listener.ws.read(announcement);
    auto id = WelmoRelayURL::announcedStream(beast::buffers_to_string(announcement.data()));
    if (!id || !stream.open(relay.port, WelmoRelayURL::stream("flooded", *id, "tok-flooded"))) {
        std::fprintf(stderr, "error: the flooded pair could not be made\n");
        return false;
    }
    // The pair that keeps talking.
    Loop deviceLoop, macLoop;
    EchoingMac other(macLoop, "talking", "tok-talking");
    Timer talker;
    if (!other.start() || !talker.start(deviceLoop, WelmoRelayURL::connect("talking"))) {
        std::fprintf(stderr, "error: the talking pair could not be made\n");
        return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    long startKiB = relay.rssKiB();
    long peakKiB = startKiB;

    std::atomic<bool> stop{false};
    std::atomic<size_t> sent{0};
    std::thread flooder([&] {
        std::string message(65'536, 'f');
        error_code ec;
        while (!stop && !ec) {
            device.ws.write(asio::buffer(message), ec);
            ++sent;
        }
    });
    Figures trips;
    auto until = Steady::now() + std::chrono::seconds(seconds);
    auto nextReport = Steady::now() + std::chrono::seconds(5);
    std::printf("flood of 64 KiB messages to a side that never reads, %d s\n", seconds);
    while (Steady::now() < until) {
        if (auto t = talker.roundTrip(deviceLoop, 64)) {
            trips.add(*t / 1000);
        } else {
            trips.add(10'000);
        }
        peakKiB = std::max(peakKiB, relay.rssKiB());
        if (Steady::now() > nextReport) {
            std::printf("  after %2.0f s: resident %.1f MiB, %zu messages sent\n",
                        seconds - std::chrono::duration<double>(until - Steady::now()).count(),
                        double(relay.rssKiB()) / 1024, sent.load());
            std::fflush(stdout);
            nextReport += std::chrono::seconds(5);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stop = true;
    // The flooder is held back by now: ending the socket under it lets it go.
    ::shutdown(device.ws.next_layer().native_handle(), SHUT_RDWR);
    flooder.join();
    talker.close(deviceLoop);
    other.close();
    double growth = double(peakKiB - startKiB) / 1024;
    std::printf("  %-30s start %8.1f  peak %8.1f  growth %8.1f MiB (target < 64)\n", "relay resident memory",
                double(startKiB) / 1024, double(peakKiB) / 1024, growth);
    std::printf("  %-30s %zu messages, %.1f MiB in all\n", "the flood got through", sent.load(),
                double(sent.load()) / 16);
    std::printf("  %-30s min %8.2f  median %8.2f  p99 %8.2f  max %8.2f ms (target < 50)\n",
                "other pair's round trip", trips.min(), trips.median(), trips.at(0.99), trips.max());
    bench::result("bench_relay", "flood to a side that never reads", "resident memory growth, MiB", growth);
    bench::result("bench_relay", "flood to a side that never reads", "-", "another pair's round trip, ms",
                  trips.min(), trips.median(), trips.max());
    return true;
}

// Every side on the same cores: the first four this program may use; children inherit them.
std::string pinToFourCores() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
        return "not pinned";
    }
    cpu_set_t four;
    CPU_ZERO(&four);
    std::string names;
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 4; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &four);
            names += (taken++ ? "," : "") + std::to_string(cpu);
        }
    }
    return ::sched_setaffinity(0, sizeof four, &four) == 0 ? "cores " + names : "not pinned";
}

} // namespace

int run(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--echo-server") {
        return echoServer();
    }
    if (argc > 2 && std::string(argv[1]) == "--echo-mac") {
        return echoMac(uint16_t(std::atoi(argv[2])));
    }
    size_t rounds = argc > 1 ? size_t(std::strtoul(argv[1], nullptr, 10)) : 7;
    int seconds = argc > 2 ? std::atoi(argv[2]) : 20;
    if (rounds == 0 || seconds <= 0) {
        std::fprintf(stderr, "error: the rounds and the flood's seconds must be at least 1\n");
        return 2;
    }
    char link[4096];
    ssize_t n = ::readlink("/proc/self/exe", link, sizeof link - 1);
    if (n <= 0) {
        std::fprintf(stderr, "error: cannot tell where this program is\n");
        return 1;
    }
    self.assign(link, size_t(n));
    char tmpl[] = "/tmp/bench_relay.XXXXXX";
    if (!::mkdtemp(tmpl)) {
        std::fprintf(stderr, "error: cannot make a scratch folder\n");
        return 1;
    }
    scratch = tmpl;
    ::signal(SIGPIPE, SIG_IGN);
    std::printf("every side on %s\n", pinToFourCores().c_str());
    bool whole = smallMessages(rounds) && largeMessages(rounds) && flood(seconds);
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
    return whole ? 0 : 1;
}

} // namespace welmo::benchrelay

int main(int argc, char** argv) {
    return welmo::benchrelay::run(argc, argv);
}
