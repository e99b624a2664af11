// The relay program ("tovwelmo-relay") on loopback, in one run:
//  1. the round trip of a small message (64 bytes) from a device through the relay to a Mac that
//     echoes it, beside the same round trip to a plain WebSocket echo server on Beast's stack
//     (this program run as "--echo-server"), each in a process of its own; both ends are the
//     WebSocket pipes the devices and the gateway use. The relay's path has two hops each way where
//     the echo's has one, so about 2 is what a relay that adds nothing of its own shows. The
//     variants take turns round by round.
//  2. a pair whose Mac side never reads while the device floods it with 64 KiB messages (default
//     20 s): the relay's resident memory (target: grows by less than 64 MiB) and the round trip of
//     another pair meanwhile (target: under 50 ms).
// Usage: bench_relay [rounds] [flood seconds]. Prints figures and ratios; fails only when the
// relay cannot be run or reached, never on a figure.
#include "RemoteCore/WebSocketPipe.hpp"
#include "RemoteCore/WelmoRelayURL.hpp"

#include <algorithm>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace welmo;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Steady = std::chrono::steady_clock;
using boost::system::error_code;

namespace {

// ---- the plain echo server: Beast's, one hop ----

struct EchoSession : std::enable_shared_from_this<EchoSession> {
    websocket::stream<beast::tcp_stream> ws;
    beast::flat_buffer buffer;
    std::deque<std::shared_ptr<const std::string>> outbox;
    bool writing = false;

    explicit EchoSession(tcp::socket s) : ws(std::move(s)) {}

    void start() {
        beast::get_lowest_layer(ws).socket().set_option(tcp::no_delay(true));
        ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        ws.read_message_max(1'048'576);
        ws.auto_fragment(false);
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
                std::make_shared<EchoSession>(std::move(s))->start();
            }
            accept();
        });
    };
    accept();
    io.run();
    return 0;
}

// ---- child processes ----

std::string scratch;

struct Child {
    pid_t pid = -1;
    uint16_t port = 0;

    explicit Child(std::vector<std::string> args) {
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
            ::execv(argv[0], argv.data());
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
        if (colon != std::string::npos) {
            port = uint16_t(std::atoi(line.c_str() + colon + 1));
        }
    }
    ~Child() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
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

std::string self;

Child startRelay() {
    static int run = 0;
    std::string state = scratch + "/bindings-" + std::to_string(++run) + ".json";
    return Child(
        {RELAY, "--listen", "127.0.0.1:0", "--state", state, "--push-log", scratch + "/pushes.jsonl"});
}

void useBase(uint16_t port) {
    WelmoRelayURL::setBase(*Url::parse("ws://127.0.0.1:" + std::to_string(port) + "/api/welmo-relay/v1/"));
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

// The median round trip of `count` small messages from a device pipe.
std::optional<double> medianRoundTrip(Loop& device, const Url& url, size_t count) {
    Timer timer;
    if (!timer.start(device, url)) {
        return std::nullopt;
    }
    Figures trips;
    for (size_t i = 0; i < count + 20; ++i) {
        auto t = timer.roundTrip(device, 64);
        if (!t) {
            return std::nullopt;
        }
        // The first few warm the path up.
        if (i >= 20) {
            trips.add(*t);
        }
    }
    timer.close(device);
    return trips.median();
}

// False when the round trips could not be made at all.
bool smallMessages(size_t rounds) {
    constexpr size_t count = 500;
    Child relay = startRelay();
    Child echo({self, "--echo-server"});
    if (relay.port == 0 || echo.port == 0) {
        std::fprintf(stderr, "error: the relay or the echo server did not start\n");
        return false;
    }
    useBase(relay.port);
    Loop device, mac;
    EchoingMac gateway(mac, "bench-mac", "bench-token");
    if (!gateway.start()) {
        std::fprintf(stderr, "error: the Mac could not listen at the relay\n");
        return false;
    }
    Url echoURL = *Url::parse("ws://127.0.0.1:" + std::to_string(echo.port) + "/");
    Figures relayed, direct, ratio;
    std::printf("64-byte round trips, %zu per variant and round (median, us)\n", count);
    std::printf("round     relay      echo  relay/echo\n");
    for (size_t r = 0; r < rounds; ++r) {
        std::optional<double> a, b;
        if (r % 2 == 0) {
            a = medianRoundTrip(device, WelmoRelayURL::connect("bench-mac"), count);
            b = medianRoundTrip(device, echoURL, count);
        } else {
            b = medianRoundTrip(device, echoURL, count);
            a = medianRoundTrip(device, WelmoRelayURL::connect("bench-mac"), count);
        }
        if (!a || !b) {
            std::fprintf(stderr, "error: a round trip did not come back\n");
            return false;
        }
        relayed.add(*a);
        direct.add(*b);
        ratio.add(*a / *b);
        std::printf("%5zu  %8.1f  %8.1f  %10.2f\n", r + 1, *a, *b, *a / *b);
        std::fflush(stdout);
    }
    gateway.close();
    std::printf("  %-30s min %8.1f  median %8.1f  max %8.1f us\n", "through the relay", relayed.min(),
                relayed.median(), relayed.max());
    std::printf("  %-30s min %8.1f  median %8.1f  max %8.1f us\n", "plain WebSocket echo", direct.min(),
                direct.median(), direct.max());
    std::printf("  %-30s min %8.2f  median %8.2f  max %8.2f (two hops against one: about 2)\n",
                "relay / echo, same round", ratio.min(), ratio.median(), ratio.max());
    return true;
}

// ---- the flood ----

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
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--echo-server") {
        return echoServer();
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
    bool whole = smallMessages(rounds) && flood(seconds);
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
    return whole ? 0 : 1;
}
