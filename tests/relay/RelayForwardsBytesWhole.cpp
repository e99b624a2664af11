// What passes through a joined pair arrives byte for byte, whole and in order, with its kind (binary
// or text), in both directions at once: messages of every size from empty to the largest, to a
// reader that keeps up, one that is slow, and one that stops until the relay holds its sender back
// and then goes on.
#include "RawClient.hpp"
#include "Relay.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>
#include <random>

using namespace welmo;
using namespace welmo::testing;

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;

struct Sent {
    std::string bytes;
    bool text = false;
    bool operator==(const Sent&) const = default;
};

// Sizes at the edges of how a message is read and kept, then random ones up to the largest.
std::vector<Sent> messagesFor(uint32_t seed, size_t count) {
    std::mt19937 random(seed);
    const std::vector<size_t> edges = {0,      1,      4095,   4096,    4097,      16383, 16384,    60'000,
                                       65'535, 65'536, 65'537, 131'072, 1'048'576, 2,     1'048'575};
    std::vector<Sent> out;
    for (size_t i = 0; i < count; ++i) {
        size_t size;
        if (i < edges.size()) {
            size = edges[i];
        } else if (random() % 4 == 0) {
            size = random() % 200;
        } else {
            size = random() % 300'000;
        }
        Sent m;
        m.text = i % 7 == 3;
        m.bytes.resize(size);
        for (auto& c : m.bytes) {
            // Text stays within ASCII, so that it is valid UTF-8.
            c = char(m.text ? 'a' + random() % 26 : random());
        }
        out.push_back(std::move(m));
    }
    return out;
}

enum class Reading { keepsUp, slow, stopsThenGoesOn };

// One side of the pair: writes its messages and reads the other side's at the same time, on a
// thread of its own.
struct Side {
    RawClient client;
    Reading reading = Reading::keepsUp;
    std::vector<Sent> toSend;
    std::atomic<size_t> written{0};
    std::mutex lock;
    std::vector<Sent> got;
    std::atomic<size_t> gotCount{0};
    std::atomic<bool> stopped{false};
    std::atomic<bool> failed{false};
    beast::flat_buffer buffer;
    std::optional<asio::steady_timer> pause;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> busy;
    std::thread thread;

    // Messages read before a reader that stops does.
    static constexpr size_t stopAfter = 3;

    void start(std::vector<Sent> messages, Reading how) {
        toSend = std::move(messages);
        reading = how;
        pause.emplace(client.io);
        busy.emplace(client.io.get_executor());
        asio::post(client.io, [this] {
            writeNext();
            readNext();
        });
        thread = std::thread([this] {
            client.io.restart();
            client.io.run();
        });
    }

    void writeNext() {
        if (written == toSend.size()) {
            return;
        }
        const Sent& m = toSend[written];
        client.ws.text(m.text);
        client.ws.async_write(asio::buffer(m.bytes), [this](const rawnet::error_code& ec, size_t) {
            if (ec) {
                failed = true;
                return;
            }
            ++written;
            writeNext();
        });
    }

    void readNext() {
        client.ws.async_read(buffer, [this](const rawnet::error_code& ec, size_t) {
            if (ec) {
                failed = true;
                return;
            }
            {
                std::lock_guard g(lock);
                got.push_back({beast::buffers_to_string(buffer.data()), client.ws.got_text()});
            }
            buffer.consume(buffer.size());
            ++gotCount;
            if (reading == Reading::stopsThenGoesOn && gotCount == stopAfter) {
                stopped = true;
                return;
            }
            if (reading == Reading::slow) {
                pause->expires_after(std::chrono::milliseconds(2));
                pause->async_wait([this](const rawnet::error_code&) { readNext(); });
                return;
            }
            readNext();
        });
    }

    void goOn() {
        asio::post(client.io, [this] {
            stopped = false;
            readNext();
        });
    }

    void finish() {
        if (!thread.joinable()) {
            return;
        }
        asio::post(client.io, [this] {
            rawnet::error_code ignored;
            client.ws.next_layer().close(ignored);
            busy.reset();
        });
        thread.join();
    }
};

// Where the first difference between what was sent and what came lies, for a readable failure.
std::string firstDifference(const std::vector<Sent>& sent, const std::vector<Sent>& got) {
    for (size_t i = 0; i < std::min(sent.size(), got.size()); ++i) {
        if (!(sent[i] == got[i])) {
            return "message " + std::to_string(i) + ": sent " + std::to_string(sent[i].bytes.size()) +
                   " bytes" + (sent[i].text ? " of text" : "") + ", got " +
                   std::to_string(got[i].bytes.size()) + (got[i].text ? " of text" : "");
        }
    }
    return "sent " + std::to_string(sent.size()) + " messages, got " + std::to_string(got.size());
}

struct ForwardingCase {
    const char* name;
    Reading device;
    Reading mac;
};

struct RelayForwardsBytesWholeTest : RelayTest, ::testing::WithParamInterface<ForwardingCase> {
    RawClient listener;
    Side device, mac;

    void TearDown() override {
        device.finish();
        mac.finish();
        RelayTest::TearDown();
    }

    relay::RelayStats stats() {
        return relayLoop.run([&] { return server->stats(); });
    }
};

TEST_P(RelayForwardsBytesWholeTest, EveryMessageArrivesWholeAndInOrderBothWaysAtOnce) {
    relay::RelayOptions options;
    // Small, so that a reader that stops holds its sender back long before the flood has gone by.
    options.maxQueued = 512 * 1024;
    startRelay(options);
    uint16_t port = server->port();
    ASSERT_EQ(listener.open(port, WelmoRelayURL::listen("mac1", "tok1")), 101);
    ASSERT_EQ(device.client.open(port, WelmoRelayURL::connect("mac1")), 101);
    auto announcement = listener.read();
    ASSERT_TRUE(announcement);
    auto streamID = WelmoRelayURL::announcedStream(*announcement);
    ASSERT_TRUE(streamID);
    ASSERT_EQ(mac.client.open(port, WelmoRelayURL::stream("mac1", *streamID, "tok1")), 101);

    // About 15 MiB each way: more than the sockets on the way hold, so a side that stops reading
    // is felt by the relay.
    auto fromDevice = messagesFor(1, 160);
    auto fromMac = messagesFor(2, 160);
    device.start(fromDevice, GetParam().device);
    mac.start(fromMac, GetParam().mac);

    for (Side* side : {&device, &mac}) {
        if (side->reading == Reading::stopsThenGoesOn) {
            ASSERT_TRUE(waitUntil([&] { return side->stopped.load() || side->failed.load(); }));
            ASSERT_FALSE(side->failed.load());
            // It goes on only once the relay queues its bound toward it and holds the sender back.
            ASSERT_TRUE(waitUntil([&] {
                auto s = stats();
                return s.holds > 0 && s.mostQueued >= options.maxQueued;
            }));
            side->goOn();
        }
    }

    EXPECT_TRUE(waitUntil(
        [&] {
            return (device.gotCount == fromMac.size() && mac.gotCount == fromDevice.size()) ||
                   device.failed || mac.failed;
        },
        std::chrono::seconds(120)));
    EXPECT_FALSE(device.failed.load());
    EXPECT_FALSE(mac.failed.load());
    {
        std::lock_guard g(mac.lock);
        EXPECT_TRUE(mac.got == fromDevice) << "device to Mac: " << firstDifference(fromDevice, mac.got);
    }
    {
        std::lock_guard g(device.lock);
        EXPECT_TRUE(device.got == fromMac) << "Mac to device: " << firstDifference(fromMac, device.got);
    }
    // One message more than the bound may come on top of it, never more.
    EXPECT_LE(stats().mostQueued, options.maxQueued + 1'048'576);
}

INSTANTIATE_TEST_SUITE_P(
    Readers, RelayForwardsBytesWholeTest,
    ::testing::Values(ForwardingCase{"BothKeepUp", Reading::keepsUp, Reading::keepsUp},
                      ForwardingCase{"MacReadsSlowly", Reading::keepsUp, Reading::slow},
                      ForwardingCase{"DeviceReadsSlowly", Reading::slow, Reading::keepsUp},
                      ForwardingCase{"MacStopsThenGoesOn", Reading::keepsUp, Reading::stopsThenGoesOn},
                      ForwardingCase{"DeviceStopsThenGoesOn", Reading::stopsThenGoesOn, Reading::keepsUp}),
    [](const ::testing::TestParamInfo<ForwardingCase>& info) { return std::string(info.param.name); });

// A message sent in fragments, with pings between them and an empty last fragment as some clients
// send, arrives as the one message it is, of its kind, at every size up to the largest; beyond it the
// sender's connection ends.
struct Fragmented {
    const char* name;
    size_t size;
    size_t piece;
    bool text;
    bool pings;
    bool emptyLast;
};

struct RelayFragmentedMessagesTest : RelayTest, ::testing::WithParamInterface<Fragmented> {};

TEST_P(RelayFragmentedMessagesTest, ArriveAsOneMessageOfTheirKind) {
    const Fragmented& c = GetParam();
    startRelay();
    uint16_t port = server->port();
    RawClient listener, device, mac;
    ASSERT_EQ(listener.open(port, WelmoRelayURL::listen("mac1", "tok1")), 101);
    ASSERT_EQ(device.open(port, WelmoRelayURL::connect("mac1")), 101);
    auto announcement = listener.read();
    ASSERT_TRUE(announcement);
    auto streamID = WelmoRelayURL::announcedStream(*announcement);
    ASSERT_TRUE(streamID);
    ASSERT_EQ(mac.open(port, WelmoRelayURL::stream("mac1", *streamID, "tok1")), 101);

    std::string message(c.size, '\0');
    std::mt19937 random(c.size);
    for (auto& ch : message) {
        ch = char(c.text ? 'a' + random() % 26 : random());
    }
    bool wentOut = device.writeInPieces(message, c.piece, c.text, c.pings, c.emptyLast);
    if (c.size > 1'048'576) {
        EXPECT_TRUE(!wentOut || device.endsWithin(std::chrono::seconds(30)));
        return;
    }
    ASSERT_TRUE(wentOut);
    auto got = mac.read();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->size(), message.size());
    EXPECT_TRUE(*got == message);
    EXPECT_EQ(mac.ws.got_text(), c.text);
    // The socket goes on reading after it.
    ASSERT_TRUE(device.write("after"));
    EXPECT_EQ(mac.read(), "after");
}

INSTANTIATE_TEST_SUITE_P(
    Messages, RelayFragmentedMessagesTest,
    ::testing::Values(Fragmented{"EmptyWithEmptyLast", 0, 1, false, false, true},
                      Fragmented{"SmallTextWithPings", 5000, 7, true, true, false},
                      Fragmented{"IdleRoomWithEmptyLast", 4096, 1000, false, true, true},
                      Fragmented{"PieceSizedPieces", 200'000, 65'536, false, false, false},
                      Fragmented{"LargestWithEmptyLast", 1'048'576, 65'536, false, false, true},
                      Fragmented{"LargestTextWithPingsAndEmptyLast", 1'048'576, 100'000, true, true, true},
                      Fragmented{"LargestEndingInItsLastPiece", 1'048'576, 65'536, false, true, false},
                      Fragmented{"OneByteBeyondTheLargest", 1'048'577, 65'536, false, false, true}),
    [](const ::testing::TestParamInfo<Fragmented>& info) { return std::string(info.param.name); });

} // namespace
