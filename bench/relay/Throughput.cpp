// The largest messages (1 MiB) one way through one hop: the relay program joining a device with its
// Mac, beside socat forwarding the same TCP stream (`socat -b 262144`). The same sender writes the
// same masked frames on a raw socket after the same WebSocket opening, and the same receiver reads
// raw bytes until all have come; the hop's processor time is what the kernel counted for it from
// just before the first byte to just after the last.
#include "Throughput.hpp"

#include "Hops.hpp"
#include "RemoteCore/WebSocketFrameReader.hpp"
#include "RemoteCore/WebSocketFrames.hpp"
#include "bench/Result.hpp"

#include <boost/asio/write.hpp>
#include <cstdio>
#include <optional>

namespace welmo::benchrelay {

namespace {

constexpr size_t messageSize = 1'048'576;

struct Run {
    double mibPerSecond = 0;
    double cpu = 0;
};

// One frame as a client sends it, masked, ready to be written as it is.
std::string clientFrame() {
    const std::array<uint8_t, 4> key{0x12, 0x34, 0x56, 0x78};
    std::array<uint8_t, 14> head{};
    size_t n = websocketframes::frameHeader(head.data(), websocketframes::binaryFrame, messageSize, &key);
    std::string frame(reinterpret_cast<const char*>(head.data()), n);
    std::string payload(messageSize, '\0');
    for (size_t i = 0; i < payload.size(); ++i) {
        payload[i] = char(i * 7);
    }
    websocketframes::applyMask(reinterpret_cast<uint8_t*>(payload.data()), payload.size(), key);
    return frame + payload;
}

// Writes `count` frames on `from` while `into` reads until `expected` bytes have come: MiB of
// payload a second from the first write to the last byte read, and the processor time `hop` used
// between them; nothing when it broke off.
std::optional<Run> transfer(tcp::socket& from, tcp::socket& into, pid_t hop, const std::string& frame,
                            size_t count, size_t expected) {
    std::optional<Steady::time_point> last;
    double cpuAtLast = 0;
    std::thread receiver([&] {
        std::vector<char> room(256 * 1024);
        size_t got = 0;
        error_code ec;
        while (got < expected && !ec) {
            got += into.read_some(asio::buffer(room), ec);
        }
        if (got >= expected) {
            cpuAtLast = processorSeconds(hop);
            last = Steady::now();
        }
    });
    double cpuAtFirst = processorSeconds(hop);
    auto first = Steady::now();
    error_code ec;
    for (size_t i = 0; i < count && !ec; ++i) {
        asio::write(from, asio::buffer(frame), ec);
    }
    receiver.join();
    if (!last) {
        return std::nullopt;
    }
    return Run{double(count * messageSize) / 1'048'576 / std::chrono::duration<double>(*last - first).count(),
               cpuAtLast - cpuAtFirst};
}

std::optional<Run> throughRelay(const std::string& frame, size_t count) {
    Child relay = startRelay();
    if (relay.port == 0) {
        return std::nullopt;
    }
    useBase(relay.port);
    Blocking listener, device, stream;
    if (!listener.open(relay.port, WelmoRelayURL::listen("bulk", "tok-bulk")) ||
        !device.open(relay.port, WelmoRelayURL::connect("bulk"))) {
        return std::nullopt;
    }
    beast::flat_buffer announcement;
    error_code ec;
    listener.ws.read(announcement, ec);
    auto id = WelmoRelayURL::announcedStream(beast::buffers_to_string(announcement.data()));
    if (ec || !id || !stream.open(relay.port, WelmoRelayURL::stream("bulk", *id, "tok-bulk"))) {
        return std::nullopt;
    }
    // The relay sends each message on as a server does: a 10-byte header, unmasked.
    auto run = transfer(device.ws.next_layer(), stream.ws.next_layer(), relay.pid, frame, count,
                        count * (messageSize + 10));
    device.ws.next_layer().close(ec);
    stream.ws.next_layer().close(ec);
    return run;
}

std::optional<Run> throughSocat(const std::string& frame, size_t count) {
    asio::io_context io;
    tcp::acceptor sink(io, {asio::ip::make_address("127.0.0.1"), 0});
    uint16_t port = 0;
    auto socat = startSocat(sink.local_endpoint().port(), port);
    if (!socat) {
        return std::nullopt;
    }
    // The receiving end takes the opening as a server; the bytes after it are read raw.
    websocket::stream<tcp::socket> receiver(io);
    std::thread accepting([&] {
        error_code ec;
        sink.accept(receiver.next_layer(), ec);
        if (!ec) {
            receiver.next_layer().set_option(tcp::no_delay(true));
            receiver.accept(ec);
        }
    });
    Blocking device;
    bool opened = device.open(port, *Url::parse("ws://127.0.0.1:" + std::to_string(port) + "/"));
    accepting.join();
    if (!opened) {
        return std::nullopt;
    }
    // socat passes the client's frames as they are: a 14-byte header with its mask.
    auto run = transfer(device.ws.next_layer(), receiver.next_layer(), socat->pid, frame, count,
                        count * (messageSize + 14));
    error_code ec;
    device.ws.next_layer().close(ec);
    receiver.next_layer().close(ec);
    return run;
}

} // namespace

bool largeMessages(size_t rounds) {
    // 2 GiB a round: long enough that the kernel's tick-counted processor time is fine against it.
    constexpr size_t count = 2048;
    const std::string frame = clientFrame();
    Figures speed, cpu;
    std::printf("\n1 MiB messages one way, %zu per variant and round (MiB/s; processor seconds of the hop "
                "from its first byte to its last)\n",
                count);
    std::printf("round     relay     socat  relay/socat   relay cpu  socat cpu  relay/socat  machine\n");
    for (size_t r = 0; r < rounds; ++r) {
        std::optional<Run> ours, peer;
        if (r % 2 == 0) {
            ours = throughRelay(frame, count);
            peer = throughSocat(frame, count);
        } else {
            peer = throughSocat(frame, count);
            ours = throughRelay(frame, count);
        }
        if (!ours || !peer) {
            std::fprintf(stderr, "error: the %s did not carry the messages\n", ours ? "socat hop" : "relay");
            return false;
        }
        speed.add(ours->mibPerSecond / peer->mibPerSecond);
        cpu.add(ours->cpu / peer->cpu);
        std::printf("%5zu  %8.0f  %8.0f  %11.2f   %9.3f  %9.3f  %11.2f  %s\n", r + 1, ours->mibPerSecond,
                    peer->mibPerSecond, ours->mibPerSecond / peer->mibPerSecond, ours->cpu, peer->cpu,
                    ours->cpu / peer->cpu, machineLoad().c_str());
        std::fflush(stdout);
    }
    std::printf("  %-30s min %8.2f  median %8.2f  max %8.2f (target >= 1.0)\n", "throughput relay / socat",
                speed.min(), speed.median(), speed.max());
    std::printf("  %-30s min %8.2f  median %8.2f  max %8.2f\n", "processor time relay / socat", cpu.min(),
                cpu.median(), cpu.max());
    bench::result("bench_relay", "1 MiB messages", "socat -b 262144", "throughput", speed.min(),
                  speed.median(), speed.max());
    bench::result("bench_relay", "1 MiB messages", "socat -b 262144", "processor time of the hop", cpu.min(),
                  cpu.median(), cpu.max());
    return true;
}

} // namespace welmo::benchrelay
