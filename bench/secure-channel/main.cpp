// The secure channel beside plain loopback sockets, in one run:
//  1. throughput of 1 MiB application messages over plain blocking sockets (one write and one read
//     per message, the floor of the machine), over a channel on TCP and over a channel through the
//     relay; the headline is each channel's throughput divided by the plain sockets' of the same
//     round (targets: at least 0.8 over TCP, 0.5 through the relay). A TCP pipe with the channel's
//     framing and no cipher shows what the pipe alone costs;
//  2. complete handshakes per second over loopback TCP.
// Every channel sends from one thread's loop and receives on another's, as two processes would,
// with the same window of messages in flight. The variants take turns round by round, each round
// starting with the next one, so that a busy machine weighs on all of them alike; each figure is
// printed with its minimum, median and maximum.
// Usage: bench_secure_channel [MiB per round] [rounds] [variant…]  (sockets, pipe, channel, relay,
// handshakes; all when none is named). Prints figures and ratios; never fails.
#include "RemoteCore/SecureChannel.hpp"
#include "RemoteCore/TCPPipe.hpp"
#include "RemoteCore/WebSocketPipe.hpp"
#include "RemoteCore/WelmoRelayURL.hpp"
#include "tools/welmo-relay/RelayServer.hpp"

#include <algorithm>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <malloc.h>
#include <pthread.h>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

using namespace welmo;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Steady = std::chrono::steady_clock;

namespace {

constexpr size_t MiB = 1'048'576;
// Messages in flight between the sending application and the receiving one.
constexpr std::ptrdiff_t window = 8;

// Named so that a profile tells the two ends apart.
struct Loop {
    explicit Loop(const char* name) : name(name) {}
    const char* name;
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
    std::thread thread{[this] {
        pthread_setname_np(pthread_self(), this->name);
        io.run();
    }};
    MessagePipe::Queue queue() { return io.get_executor(); }
    ~Loop() {
        guard.reset();
        io.stop();
        thread.join();
    }
};

// Runs `work` on the loop and waits for it, so that nothing it touches goes before it ran.
void onLoop(Loop& loop, const std::function<void()>& work) {
    std::promise<void> done;
    asio::post(loop.io, [&] {
        work();
        done.set_value();
    });
    done.get_future().wait();
}

double secondsOf(Steady::duration d) {
    return std::chrono::duration<double>(d).count();
}

TermFrame message() {
    return TermFrame::output("s", Bytes(MiB, 0x55));
}

// The application's side of a measurement: sends `count` messages, at most `window` ahead of the
// receiver, and waits for the last one to arrive.
struct Flow {
    size_t count = 0;
    std::counting_semaphore<window> credits{window};
    std::promise<void> received;
    size_t got = 0; // the receiving loop's thread only

    void arrived() {
        credits.release();
        if (++got == count) {
            received.set_value();
        }
    }
    double run(const std::function<void(TermFrame)>& send) {
        auto done = received.get_future();
        auto start = Steady::now();
        for (size_t i = 0; i < count; ++i) {
            credits.acquire();
            send(message());
        }
        done.wait();
        return double(count) / secondsOf(Steady::now() - start);
    }
};

struct Connected {
    tcp::socket client, server;
};

Connected connectedPair(Loop& clientLoop, Loop& serverLoop) {
    tcp::acceptor acceptor(serverLoop.io, {asio::ip::make_address("127.0.0.1"), 0});
    tcp::socket client(clientLoop.io);
    client.connect(acceptor.local_endpoint());
    return {std::move(client), acceptor.accept()};
}

// Plain sockets, one blocking write and one blocking read per message: the floor of the machine.
double plainSockets(size_t count) {
    asio::io_context io;
    tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    tcp::socket client(io);
    client.connect(acceptor.local_endpoint());
    tcp::socket server = acceptor.accept();
    client.set_option(tcp::no_delay(true));
    Bytes in(MiB + 4);
    auto start = Steady::now();
    std::thread writer([&] {
        pthread_setname_np(pthread_self(), "bench.write");
        for (size_t i = 0; i < count; ++i) {
            Bytes out(MiB + 4, 0x55);
            asio::write(client, asio::buffer(out));
        }
    });
    for (size_t i = 0; i < count; ++i) {
        asio::read(server, asio::buffer(in));
    }
    writer.join();
    return double(count) / secondsOf(Steady::now() - start);
}

// The channel's work without its cipher: the frame encoded and cut into pipe messages of 60,000
// bytes over the same TCP pipe, and put back together by a frame reader.
double plainPipe(size_t count) {
    Loop sending("bench.send"), receiving("bench.receive");
    auto [client, server] = connectedPair(sending, receiving);
    auto sender = TCPPipe::make(std::move(client));
    auto receiver = TCPPipe::make(std::move(server));
    Flow flow;
    flow.count = count;
    TermFrameReader reader;
    std::promise<void> ready;
    onLoop(receiving, [&] {
        receiver->start(
            receiving.queue(), [] {},
            [&](Bytes piece) {
                for (size_t i = reader.feed(piece).size(); i > 0; --i) {
                    flow.arrived();
                }
            },
            [](std::optional<std::string>) {});
    });
    onLoop(sending, [&] {
        sender->start(
            sending.queue(), [&] { ready.set_value(); }, [](Bytes) {}, [](auto) {});
    });
    ready.get_future().wait();
    double rate = flow.run([&](TermFrame frame) {
        asio::post(sending.io, [&, frame = std::move(frame)] {
            Bytes head = frame.encodedHead();
            ByteView tail = frame.encodedTail();
            size_t total = head.size() + tail.size();
            for (size_t at = 0; at < total; at += SecureChannel::pieceSize) {
                size_t size = std::min(SecureChannel::pieceSize, total - at);
                Bytes piece;
                piece.reserve(size);
                if (at < head.size()) {
                    piece.insert(piece.end(), head.begin() + std::ptrdiff_t(at), head.end());
                }
                ByteView rest = tail.subspan(std::max(at, head.size()) - head.size(), size - piece.size());
                piece.insert(piece.end(), rest.begin(), rest.end());
                sender->send(std::move(piece));
            }
        });
    });
    onLoop(sending, [&] { sender->close(); });
    onLoop(receiving, [&] { receiver->close(); });
    return rate;
}

std::optional<Bytes> admit(const X25519PublicKey&, const Bytes&) {
    return Bytes{'{', '}'};
}

// Two channels, each on its own loop; the initiator sends, the responder receives.
struct Pair {
    std::shared_ptr<SecureChannel> initiator, responder;
    std::atomic<int> readyCount{0};
    std::promise<void> ready;
    Flow flow;

    std::function<void(const SecureChannel::Event&)> events() {
        return [this](const SecureChannel::Event& e) {
            if (e.kind == SecureChannel::Event::Kind::ready && ++readyCount == 2) {
                ready.set_value();
            }
            if (e.kind == SecureChannel::Event::Kind::frame) {
                flow.arrived();
            }
        };
    }
    void start(Loop& initiatorLoop, Loop& responderLoop) {
        responder->authorize = admit;
        initiator->onEvent = events();
        responder->onEvent = events();
        onLoop(responderLoop, [this] { responder->start(); });
        onLoop(initiatorLoop, [this] { initiator->start(Bytes{'{', '}'}); });
    }
    double pump(size_t count) {
        ready.get_future().wait();
        flow.count = count;
        return flow.run([this](TermFrame frame) { initiator->send(std::move(frame)); });
    }
    void close(Loop& initiatorLoop, Loop& responderLoop) {
        onLoop(initiatorLoop, [this] {
            initiator->onEvent = [](const SecureChannel::Event&) {};
            initiator->close();
        });
        onLoop(responderLoop, [this] {
            responder->onEvent = [](const SecureChannel::Event&) {};
            responder->close();
        });
    }
};

double channelOverTCP(size_t count) {
    Loop phone("bench.phone"), mac("bench.mac");
    auto [client, server] = connectedPair(phone, mac);
    auto macKey = X25519PrivateKey::generate();
    Pair p;
    p.initiator = SecureChannel::make(TCPPipe::make(std::move(client)), NoiseIK::Role::initiator,
                                      X25519PrivateKey::generate(), macKey.publicKey(), phone.queue());
    p.responder = SecureChannel::make(TCPPipe::make(std::move(server)), NoiseIK::Role::responder, macKey,
                                      std::nullopt, mac.queue());
    p.start(phone, mac);
    double rate = p.pump(count);
    p.close(phone, mac);
    return rate;
}

double channelThroughRelay(size_t count) {
    Loop relayLoop("bench.relay");
    relay::RelayOptions options;
    options.sink = [](const std::string&, const std::string&) { return 200; };
    relay::RelayServer server(relayLoop.io, options);
    WelmoRelayURL::setBase(
        *Url::parse("ws://127.0.0.1:" + std::to_string(server.port()) + "/api/welmo-relay/v1/"));
    Loop phone("bench.phone"), mac("bench.mac");
    auto macKey = X25519PrivateKey::generate();
    Pair p;
    std::promise<std::string> announced;
    auto listen = std::make_shared<WebSocketPipe>(WelmoRelayURL::listen("bench", "tok"));
    std::promise<void> listening;
    onLoop(mac, [&] {
        listen->start(
            mac.queue(), [&] { listening.set_value(); },
            [&](Bytes m) {
                if (auto id = WelmoRelayURL::announcedStream(std::string(m.begin(), m.end()))) {
                    announced.set_value(*id);
                }
            },
            [](std::optional<std::string>) {});
    });
    listening.get_future().wait();
    auto connect = std::make_shared<WebSocketPipe>(WelmoRelayURL::connect("bench"));
    p.initiator = SecureChannel::make(connect, NoiseIK::Role::initiator, X25519PrivateKey::generate(),
                                      macKey.publicKey(), phone.queue());
    p.initiator->onEvent = p.events();
    onLoop(phone, [&p] { p.initiator->start(Bytes{'{', '}'}); });
    // The stream is opened once announced; the responder starts on it.
    std::string id = announced.get_future().get();
    auto stream = std::make_shared<WebSocketPipe>(WelmoRelayURL::stream("bench", id, "tok"));
    p.responder = SecureChannel::make(stream, NoiseIK::Role::responder, macKey, std::nullopt, mac.queue());
    p.responder->authorize = admit;
    p.responder->onEvent = p.events();
    onLoop(mac, [&p] { p.responder->start(); });
    double rate = p.pump(count);
    p.close(phone, mac);
    onLoop(mac, [&] { listen->close(); });
    server.stop();
    return rate;
}

double handshakesPerSecond(size_t count) {
    Loop phone("bench.phone"), mac("bench.mac");
    auto macKey = X25519PrivateKey::generate();
    auto start = Steady::now();
    for (size_t i = 0; i < count; ++i) {
        auto [client, server] = connectedPair(phone, mac);
        Pair p;
        p.initiator = SecureChannel::make(TCPPipe::make(std::move(client)), NoiseIK::Role::initiator,
                                          X25519PrivateKey::generate(), macKey.publicKey(), phone.queue());
        p.responder = SecureChannel::make(TCPPipe::make(std::move(server)), NoiseIK::Role::responder, macKey,
                                          std::nullopt, mac.queue());
        p.start(phone, mac);
        p.ready.get_future().wait();
        p.close(phone, mac);
    }
    return double(count) / secondsOf(Steady::now() - start);
}

struct Figures {
    std::vector<double> values;
    double min() const { return *std::min_element(values.begin(), values.end()); }
    double max() const { return *std::max_element(values.begin(), values.end()); }
    double median() const {
        auto sorted = values;
        std::sort(sorted.begin(), sorted.end());
        size_t n = sorted.size();
        return n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    }
};

struct Variant {
    const char* name;
    const char* title;
    const char* unit;
    std::function<double(size_t count)> run;
    Figures figures;
    bool chosen = false;
};

} // namespace

int main(int argc, char** argv) {
    size_t count = argc > 1 ? size_t(std::strtoul(argv[1], nullptr, 10)) : 256;
    size_t rounds = argc > 2 ? size_t(std::strtoul(argv[2], nullptr, 10)) : 5;
    if (count == 0 || rounds == 0) {
        std::fprintf(stderr, "error: the number of MiB and of rounds must be at least 1\n");
        return 2;
    }
    // Every variant's application makes and drops a 1 MiB message each time, up to a window of them
    // at once. Left alone, the allocator gives that memory back to the system and takes it again
    // page by page each time, which weighs more than the transport being measured; a long-running
    // process that keeps such buffers settles the same way.
    mallopt(M_MMAP_THRESHOLD, 4 * int(MiB));
    mallopt(M_TRIM_THRESHOLD, 64 * int(MiB));
    std::vector<Variant> variants = {
        {"sockets", "plain sockets", "MiB/s", plainSockets},
        {"pipe", "TCP pipe, channel framing", "MiB/s", plainPipe},
        {"channel", "channel over TCP", "MiB/s", channelOverTCP},
        {"relay", "channel through relay", "MiB/s", channelThroughRelay},
        {"handshakes", "handshakes over loopback TCP", "per s",
         [](size_t) { return handshakesPerSecond(200); }},
    };
    for (int i = 3; i < argc; ++i) {
        auto it = std::find_if(variants.begin(), variants.end(),
                               [&](const Variant& v) { return std::string(v.name) == argv[i]; });
        if (it == variants.end()) {
            std::fprintf(stderr, "error: no variant \"%s\" (sockets, pipe, channel, relay, handshakes)\n",
                         argv[i]);
            return 2;
        }
        it->chosen = true;
    }
    bool all = argc <= 3;
    // The ratios need the plain sockets of the same round.
    variants[0].chosen = variants[0].chosen || all || variants[2].chosen || variants[3].chosen;
    for (auto& v : variants) {
        v.chosen = v.chosen || all;
    }
    std::printf("1 MiB messages, %zu per variant and round, %zu rounds\n", count, rounds);
    std::printf("round");
    for (const auto& v : variants) {
        if (v.chosen) {
            std::printf("  %12s", v.name);
        }
    }
    std::printf("  channel/sockets  relay/sockets\n");
    Figures channelRatio, relayRatio;
    for (size_t r = 0; r < rounds; ++r) {
        std::vector<double> figures(variants.size(), 0);
        for (size_t k = 0; k < variants.size(); ++k) {
            size_t i = (r + k) % variants.size();
            if (variants[i].chosen) {
                figures[i] = variants[i].run(count);
                variants[i].figures.values.push_back(figures[i]);
            }
        }
        std::printf("%5zu", r + 1);
        for (size_t i = 0; i < variants.size(); ++i) {
            if (variants[i].chosen) {
                std::printf("  %12.1f", figures[i]);
            }
        }
        if (variants[2].chosen) {
            channelRatio.values.push_back(figures[2] / figures[0]);
            std::printf("  %15.2f", channelRatio.values.back());
        } else {
            std::printf("  %15s", "-");
        }
        if (variants[3].chosen) {
            relayRatio.values.push_back(figures[3] / figures[0]);
            std::printf("  %13.2f", relayRatio.values.back());
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    for (const auto& v : variants) {
        if (v.chosen) {
            std::printf("  %-38s min %8.1f  median %8.1f  max %8.1f %s\n", v.title, v.figures.min(),
                        v.figures.median(), v.figures.max(), v.unit);
        }
    }
    auto ratio = [](const char* name, const Figures& f, const char* target) {
        if (!f.values.empty()) {
            std::printf("  %-38s min %8.2f  median %8.2f  max %8.2f (target >= %s)\n", name, f.min(),
                        f.median(), f.max(), target);
        }
    };
    ratio("channel over TCP / plain sockets", channelRatio, "0.80");
    ratio("channel through relay / plain sockets", relayRatio, "0.50");
    return 0;
}
