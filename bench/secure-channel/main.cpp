// The secure channel beside plain loopback sockets, in one run:
//  1. throughput of 1 MiB application messages over plain sockets (the pieces the pipe moves, with
//     its sizes and without its work: the floor of the machine), over a channel on TCP and over a
//     channel through the relay program ("tovwelmo-relay", started as an operator runs it); the
//     headline is each channel's throughput divided by the plain sockets' of the same
//     round (targets: at least 0.8 over TCP, 0.5 through the relay). A TCP pipe with the channel's
//     framing and no cipher shows what the pipe alone costs;
//  2. complete handshakes per second over loopback TCP.
// Every channel sends from one thread's loop and receives on another's, as two processes would,
// with the same window of messages in flight. The variants take turns round by round, each round
// starting with the next one, so that a busy machine weighs on all of them alike; each figure is
// printed with its minimum, median and maximum.
// Usage: bench_secure_channel [MiB per round] [rounds] [variant…]  (sockets, pipe, channel, relay,
// handshakes; all when none is named). Prints figures and ratios; fails only when the relay program
// cannot be started.
#include "RemoteCore/SecureChannel.hpp"
#include "RemoteCore/TCPPipe.hpp"
#include "RemoteCore/WebSocketPipe.hpp"
#include "RemoteCore/WelmoRelayURL.hpp"
#include "bench/Result.hpp"

#include <algorithm>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <future>
#include <malloc.h>
#include <pthread.h>
#include <semaphore>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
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

// What of `gather` is left after its first `offset` bytes.
std::vector<asio::const_buffer> rest(const std::vector<asio::const_buffer>& gather, size_t offset) {
    std::vector<asio::const_buffer> left;
    for (const auto& b : gather) {
        if (offset >= b.size()) {
            offset -= b.size();
            continue;
        }
        left.push_back(b + offset);
        offset = 0;
    }
    return left;
}

// Plain sockets moving what the TCP pipe moves for a message, on two loops as the pipe's ends are:
// the same pieces (60,000 bytes each behind a 4-byte length, gathered up to 32 to a write) read
// with the pipe's read room, each side going on until its socket would block, from storage made
// once. No framing, copying or message handling: the floor of the machine for this work, at least
// as fast as the pipe.
double plainSockets(size_t count) {
    Loop sending("bench.send"), receiving("bench.receive");
    auto [client, server] = connectedPair(sending, receiving);
    client.set_option(tcp::no_delay(true));
    client.non_blocking(true);
    server.non_blocking(true);
    auto frame = message();
    const size_t messageBytes = frame.encodedHead().size() + frame.encodedTail().size();
    const size_t pieces = (messageBytes + SecureChannel::pieceSize - 1) / SecureChannel::pieceSize;
    const size_t total = count * (messageBytes + 4 * pieces);
    Bytes body(messageBytes, 0x55);
    std::vector<std::array<uint8_t, 4>> lengths(pieces);
    std::vector<std::vector<asio::const_buffer>> writes;
    for (size_t k = 0; k < pieces; ++k) {
        size_t size = std::min(SecureChannel::pieceSize, messageBytes - k * SecureChannel::pieceSize);
        lengths[k] = {uint8_t(size >> 24), uint8_t(size >> 16), uint8_t(size >> 8), uint8_t(size)};
        if (k % 32 == 0) {
            writes.emplace_back();
        }
        writes.back().emplace_back(lengths[k].data(), 4);
        writes.back().emplace_back(body.data() + k * SecureChannel::pieceSize, size);
    }
    std::vector<uint8_t> room(TCPFrameReader::readAhead);
    std::promise<void> received;
    size_t got = 0;
    std::function<void()> readMore = [&] {
        for (;;) {
            boost::system::error_code ec;
            got += server.read_some(asio::buffer(room), ec);
            if (ec == asio::error::would_block) {
                server.async_wait(tcp::socket::wait_read,
                                  [&](const boost::system::error_code&) { readMore(); });
                return;
            }
            if (ec || got >= total) {
                received.set_value();
                return;
            }
        }
    };
    size_t written = 0;
    size_t offset = 0;
    std::function<void()> writeMore = [&] {
        while (written < count * writes.size()) {
            const auto& gather = writes[written % writes.size()];
            boost::system::error_code ec;
            size_t n = client.write_some(offset == 0 ? gather : rest(gather, offset), ec);
            if (ec == asio::error::would_block) {
                client.async_wait(tcp::socket::wait_write,
                                  [&](const boost::system::error_code&) { writeMore(); });
                return;
            }
            if (ec) {
                return;
            }
            offset += n;
            if (offset == asio::buffer_size(gather)) {
                offset = 0;
                ++written;
            }
        }
    };
    auto done = received.get_future();
    auto start = Steady::now();
    asio::post(receiving.io, readMore);
    asio::post(sending.io, writeMore);
    done.wait();
    double rate = double(count) / secondsOf(Steady::now() - start);
    onLoop(sending, [&] { client.close(); });
    onLoop(receiving, [&] { server.close(); });
    return rate;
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

// The relay program as an operator runs it, on a loopback port it chooses and tells.
struct RelayProgram {
    pid_t pid = -1;
    uint16_t port = 0;
    std::filesystem::path folder;

    RelayProgram() {
        char tmpl[] = "/tmp/bench_secure_channel.XXXXXX";
        if (!::mkdtemp(tmpl)) {
            return;
        }
        folder = tmpl;
        int out[2];
        if (::pipe(out) != 0) {
            return;
        }
        std::vector<std::string> args = {RELAY,
                                         "--listen",
                                         "127.0.0.1:0",
                                         "--state",
                                         (folder / "bindings.json").string(),
                                         "--push-log",
                                         (folder / "pushes.jsonl").string()};
        pid = ::fork();
        if (pid == 0) {
            ::dup2(out[1], 1);
            int quiet = ::open("/dev/null", O_WRONLY);
            ::dup2(quiet, 2);
            std::vector<char*> argv;
            for (auto& a : args) {
                argv.push_back(a.data());
            }
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        // "listening on 127.0.0.1:<port>"
        std::string line;
        char ch;
        while (::read(out[0], &ch, 1) == 1 && ch != '\n') {
            line += ch;
        }
        ::close(out[0]);
        if (auto colon = line.rfind(':'); colon != std::string::npos) {
            port = uint16_t(std::atoi(line.c_str() + colon + 1));
        }
    }
    RelayProgram(const RelayProgram&) = delete;
    RelayProgram& operator=(const RelayProgram&) = delete;
    ~RelayProgram() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

double channelThroughRelay(size_t count) {
    RelayProgram relay;
    if (relay.port == 0) {
        std::fprintf(stderr, "error: the relay program did not start\n");
        std::exit(1);
    }
    WelmoRelayURL::setBase(
        *Url::parse("ws://127.0.0.1:" + std::to_string(relay.port) + "/api/welmo-relay/v1/"));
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
            if (std::string(v.name) == "handshakes") {
                welmo::bench::result("bench_secure_channel", v.title, "-", "handshakes a second",
                                     v.figures.min(), v.figures.median(), v.figures.max());
            }
        }
    }
    auto ratio = [](const char* name, const Figures& f, const char* target, const char* what) {
        if (!f.values.empty()) {
            std::printf("  %-38s min %8.2f  median %8.2f  max %8.2f (target >= %s)\n", name, f.min(),
                        f.median(), f.max(), target);
            welmo::bench::result("bench_secure_channel", what, "plain loopback sockets", "throughput",
                                 f.min(), f.median(), f.max());
        }
    };
    ratio("channel over TCP / plain sockets", channelRatio, "0.80", "1 MiB messages, channel over TCP");
    ratio("channel through relay / plain sockets", relayRatio, "0.50",
          "1 MiB messages, channel through the relay");
    return 0;
}
