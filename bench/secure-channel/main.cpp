// The secure channel beside raw loopback TCP, in one run:
//  1. throughput of 1 MiB application messages over raw TCP, over a channel on TCP and over a
//     channel through the relay (target: channel on TCP at least 0.8 of raw TCP);
//  2. complete handshakes per second over loopback TCP.
// Usage: bench_secure_channel [MiB]. Prints figures and ratios; never fails.
#include "RemoteCore/SecureChannel.hpp"
#include "RemoteCore/TCPPipe.hpp"
#include "RemoteCore/WebSocketPipe.hpp"
#include "RemoteCore/WelmoRelayURL.hpp"
#include "tools/welmo-relay/RelayServer.hpp"

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

using namespace welmo;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Steady = std::chrono::steady_clock;

namespace {

constexpr size_t MiB = 1'048'576;

struct Loop {
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
    std::thread thread{[this] { io.run(); }};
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

double rawTCP(size_t count) {
    asio::io_context io;
    tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    tcp::socket client(io);
    client.connect(acceptor.local_endpoint());
    tcp::socket server = acceptor.accept();
    client.set_option(tcp::no_delay(true));
    Bytes message(MiB + 4, 0x55);
    auto start = Steady::now();
    std::thread writer([&] {
        for (size_t i = 0; i < count; ++i) {
            asio::write(client, asio::buffer(message));
        }
    });
    Bytes in(MiB + 4);
    for (size_t i = 0; i < count; ++i) {
        asio::read(server, asio::buffer(in));
    }
    writer.join();
    return double(count) / secondsOf(Steady::now() - start);
}

struct Pair {
    std::shared_ptr<SecureChannel> initiator, responder;
    std::promise<void> ready;
    std::promise<void> received;
    std::atomic<int> readyCount{0};
    size_t wanted = 0;
    size_t got = 0;
};

// Marks both ends ready, and the last wanted frame received.
std::function<void(const SecureChannel::Event&)> eventsOf(Pair& p) {
    return [&p](const SecureChannel::Event& e) {
        if (e.kind == SecureChannel::Event::Kind::ready && ++p.readyCount == 2) {
            p.ready.set_value();
        }
        if (e.kind == SecureChannel::Event::Kind::frame && ++p.got == p.wanted) {
            p.received.set_value();
        }
    };
}

std::optional<Bytes> admit(const X25519PublicKey&, const Bytes&) {
    return Bytes{'{', '}'};
}

// Both ends given, the channels wired and started.
void wire(Pair& p, MessagePipe::Queue queue) {
    p.responder->authorize = admit;
    auto onEvent = eventsOf(p);
    p.initiator->onEvent = onEvent;
    p.responder->onEvent = onEvent;
    asio::post(queue, [&p] {
        p.responder->start();
        p.initiator->start(Bytes{'{', '}'});
    });
}

double pump(Pair& p, size_t count) {
    p.ready.get_future().wait();
    p.wanted = count;
    auto done = p.received.get_future();
    auto start = Steady::now();
    for (size_t i = 0; i < count; ++i) {
        p.initiator->send(TermFrame::output("s", Bytes(MiB, 0x55)));
    }
    done.wait();
    return double(count) / secondsOf(Steady::now() - start);
}

double channelOverTCP(size_t count) {
    Loop loop;
    tcp::acceptor acceptor(loop.io, {asio::ip::make_address("127.0.0.1"), 0});
    tcp::socket client(loop.io);
    client.connect(acceptor.local_endpoint());
    auto macKey = X25519PrivateKey::generate();
    Pair p;
    p.initiator =
        SecureChannel::make(TCPPipe::make(std::move(client)), NoiseIK::Role::initiator,
                            X25519PrivateKey::generate(), macKey.publicKey(), loop.io.get_executor());
    p.responder = SecureChannel::make(TCPPipe::make(acceptor.accept()), NoiseIK::Role::responder, macKey,
                                      std::nullopt, loop.io.get_executor());
    wire(p, loop.io.get_executor());
    double rate = pump(p, count);
    onLoop(loop, [&p] {
        p.initiator->close();
        p.responder->close();
    });
    return rate;
}

double channelThroughRelay(size_t count) {
    Loop relayLoop;
    relay::RelayOptions options;
    options.sink = [](const std::string&, const std::string&) { return 200; };
    relay::RelayServer server(relayLoop.io, options);
    WelmoRelayURL::setBase(
        *Url::parse("ws://127.0.0.1:" + std::to_string(server.port()) + "/api/welmo-relay/v1/"));
    Loop loop;
    auto macKey = X25519PrivateKey::generate();
    Pair p;
    std::promise<std::string> announced;
    auto listen = std::make_shared<WebSocketPipe>(WelmoRelayURL::listen("bench", "tok"));
    std::promise<void> listening;
    listen->start(
        loop.io.get_executor(), [&] { listening.set_value(); },
        [&](Bytes m) {
            if (auto id = WelmoRelayURL::announcedStream(std::string(m.begin(), m.end()))) {
                announced.set_value(*id);
            }
        },
        [](std::optional<std::string>) {});
    listening.get_future().wait();
    auto connect = std::make_shared<WebSocketPipe>(WelmoRelayURL::connect("bench"));
    p.initiator = SecureChannel::make(connect, NoiseIK::Role::initiator, X25519PrivateKey::generate(),
                                      macKey.publicKey(), loop.io.get_executor());
    auto streamReady = announced.get_future();
    // The stream is opened once announced; the responder starts on it.
    std::thread opener([&] {
        std::string id = streamReady.get();
        auto stream = std::make_shared<WebSocketPipe>(WelmoRelayURL::stream("bench", id, "tok"));
        p.responder = SecureChannel::make(stream, NoiseIK::Role::responder, macKey, std::nullopt,
                                          loop.io.get_executor());
        p.responder->authorize = admit;
    });
    auto onEvent = eventsOf(p);
    p.initiator->onEvent = onEvent;
    asio::post(loop.io, [&p] { p.initiator->start(Bytes{'{', '}'}); });
    opener.join();
    p.responder->onEvent = onEvent;
    asio::post(loop.io, [&p] { p.responder->start(); });
    double rate = pump(p, count);
    onLoop(loop, [&] {
        p.initiator->close();
        p.responder->close();
        listen->close();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    server.stop();
    return rate;
}

double handshakesPerSecond(size_t count) {
    Loop loop;
    tcp::acceptor acceptor(loop.io, {asio::ip::make_address("127.0.0.1"), 0});
    auto macKey = X25519PrivateKey::generate();
    auto start = Steady::now();
    for (size_t i = 0; i < count; ++i) {
        tcp::socket client(loop.io);
        client.connect(acceptor.local_endpoint());
        Pair p;
        p.initiator =
            SecureChannel::make(TCPPipe::make(std::move(client)), NoiseIK::Role::initiator,
                                X25519PrivateKey::generate(), macKey.publicKey(), loop.io.get_executor());
        p.responder = SecureChannel::make(TCPPipe::make(acceptor.accept()), NoiseIK::Role::responder, macKey,
                                          std::nullopt, loop.io.get_executor());
        wire(p, loop.io.get_executor());
        p.ready.get_future().wait();
        std::promise<void> closed;
        asio::post(loop.io, [&] {
            p.initiator->onEvent = [](const SecureChannel::Event&) {};
            p.responder->onEvent = [](const SecureChannel::Event&) {};
            p.initiator->close();
            p.responder->close();
            closed.set_value();
        });
        closed.get_future().wait();
    }
    return double(count) / secondsOf(Steady::now() - start);
}

} // namespace

int main(int argc, char** argv) {
    size_t count = argc > 1 ? size_t(std::strtoul(argv[1], nullptr, 10)) : 512;
    if (count == 0) {
        std::fprintf(stderr, "error: the number of MiB must be at least 1\n");
        return 2;
    }
    double raw = rawTCP(count);
    double channel = channelOverTCP(count);
    double relayed = channelThroughRelay(count);
    double handshakes = handshakesPerSecond(500);
    std::printf("1 MiB messages, %zu of them\n", count);
    std::printf("  raw loopback TCP       %8.1f MiB/s\n", raw);
    std::printf("  channel over TCP       %8.1f MiB/s   %.2fx raw (target >= 0.80)\n", channel,
                channel / raw);
    std::printf("  channel through relay  %8.1f MiB/s   %.2fx raw\n", relayed, relayed / raw);
    std::printf("handshakes over loopback TCP: %.0f per second\n", handshakes);
    return 0;
}
