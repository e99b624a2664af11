// A joined pair passes a large message on as its pieces come, not once it is whole: the other side
// starts receiving while the sender still holds the rest back, gets the message whole and unchanged
// (pongs never land inside it), and a side that stops reading still holds its sender back within
// the bound, a piece on top rather than a whole message.
#include "RawPair.hpp"
#include "RemoteCore/WebSocketFrameReader.hpp"
#include "RemoteCore/WebSocketFrames.hpp"

#include <gtest/gtest.h>

using namespace welmo;
using namespace welmo::testing;

namespace {

constexpr size_t largest = 1'048'576;
// What may go over the bound: one read's piece and a header's room.
constexpr size_t passRoomAndHead = 600 * 1024;

// A message whose every byte tells where it stands, so that a piece out of place shows.
std::string patterned(size_t size, size_t seed) {
    std::string text(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        text[i] = char((i * 131 + seed * 7 + (i >> 12)) & 0xff);
    }
    return text;
}

// A client's binary frame header for `size` bytes, masked with `key`.
std::string maskedHeader(size_t size, const std::array<uint8_t, 4>& key) {
    std::array<uint8_t, 14> head{};
    size_t n = websocketframes::frameHeader(head.data(), websocketframes::binaryFrame, size, &key);
    return std::string(reinterpret_cast<const char*>(head.data()), n);
}

// `payload` masked as the bytes from `offset` on of a frame masked with `key`.
std::string maskedPiece(std::string_view payload, const std::array<uint8_t, 4>& key, size_t offset) {
    std::string out(payload);
    websocketframes::applyMask(reinterpret_cast<uint8_t*>(out.data()), out.size(), key, offset);
    return out;
}

struct PassTest : RawPairTest {
    std::atomic<size_t> sent{0};

    void pairUp() {
        RawPairTest::pairUp();
        ASSERT_TRUE(waitUntil([&] { return stats().pairs == 1; }));
    }

    // Reads on `stream` until `into` holds at least `atLeast` bytes of the message under way, or the
    // message ends; false when that did not happen within `limit`.
    bool readSome(std::string& into, size_t atLeast, bool& done,
                  std::chrono::seconds limit = std::chrono::seconds(30)) {
        auto until = std::chrono::steady_clock::now() + limit;
        while (into.size() < atLeast && !done) {
            auto left =
                std::chrono::duration_cast<std::chrono::seconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return false;
            }
            rawnet::beast::flat_buffer buffer;
            std::optional<rawnet::error_code> result;
            stream.ws.async_read_some(buffer, 65'536,
                                      [&](const rawnet::error_code& ec, size_t) { result = ec; });
            if (!stream.run(result, left) || *result) {
                return false;
            }
            into += rawnet::beast::buffers_to_string(buffer.data());
            done = stream.ws.is_message_done();
        }
        return true;
    }
};

TEST_F(PassTest, ALargeMessageStartsArrivingBeforeItsSenderHasSentItAllAndArrivesWhole) {
    startRelay();
    pairUp();
    const std::string message = patterned(largest, 1);
    const std::array<uint8_t, 4> key{0x3c, 0xa5, 0x01, 0x7e};

    // The header and a first part; the rest is held back until the other side has seen bytes of it.
    constexpr size_t first = 10'000;
    ASSERT_TRUE(device.writeRaw(maskedHeader(message.size(), key) +
                                maskedPiece(std::string_view(message).substr(0, first), key, 0)));
    std::string received;
    bool done = false;
    ASSERT_TRUE(readSome(received, 1, done)) << "nothing of the message came before its end was sent";
    EXPECT_FALSE(done);
    EXPECT_EQ(received, message.substr(0, received.size()));

    // A ping from the receiving side now: its pong must wait for the frame's end, not cut into it.
    std::optional<rawnet::error_code> pinged;
    stream.ws.async_ping({}, [&](const rawnet::error_code& ec) { pinged = ec; });
    ASSERT_TRUE(stream.run(pinged));

    // The rest in small pieces of changing sizes, so that the mask's place moves across reads.
    size_t at = first;
    for (size_t piece = 1; at < message.size(); piece = piece % 5'000 + 997) {
        size_t n = std::min(piece, message.size() - at);
        ASSERT_TRUE(device.writeRaw(maskedPiece(std::string_view(message).substr(at, n), key, at)));
        at += n;
    }
    ASSERT_TRUE(readSome(received, message.size(), done));
    EXPECT_TRUE(done);
    ASSERT_EQ(received.size(), message.size());
    EXPECT_TRUE(received == message) << "the message arrived changed";

    // The pair goes on: the next message, from the other side, comes whole too.
    ASSERT_TRUE(stream.write("after"));
    EXPECT_EQ(device.read(), "after");
}

TEST_F(PassTest, ASideThatStopsReadingHoldsItsSenderBackWithAPieceOnTopNotAMessage) {
    relay::RelayOptions options;
    // A quarter of a message: a relay that queues whole messages goes far past it.
    options.maxQueued = 256 * 1024;
    startRelay(options);
    pairUp();

    // 48 MiB of the largest messages: far more than the socket buffers on the way take.
    constexpr size_t count = 48;
    flood = std::thread([this] {
        for (size_t i = 0; i < count && device.write(patterned(largest, i), std::chrono::seconds(120)); ++i) {
            ++sent;
        }
    });
    ASSERT_TRUE(waitUntil([&] {
        auto s = stats();
        return (s.holds > 0 && s.queued >= options.maxQueued / 2) || sent.load() == count;
    }));
    EXPECT_LT(sent.load(), count) << "nothing held the flood back";
    // What goes over the bound is one read's piece at most (512 KiB and a header's room); a whole
    // message on top would be twice that.
    constexpr size_t pieceOnTop = 600 * 1024;
    auto held = stats();
    EXPECT_LE(held.mostQueued, options.maxQueued + pieceOnTop);
    EXPECT_LE(held.mostHeldByOneSource, options.maxHeldPerSource);

    // Reading again, everything arrives whole and in order, and the flood runs to its end.
    for (size_t i = 0; i < count; ++i) {
        auto message = stream.read(std::chrono::seconds(30));
        ASSERT_TRUE(message) << "message " << i;
        ASSERT_TRUE(*message == patterned(largest, i)) << "message " << i;
    }
    EXPECT_TRUE(waitUntil([&] { return sent.load() == count; }));
    EXPECT_LE(stats().mostQueued, options.maxQueued + pieceOnTop);
}

TEST_F(PassTest, FramesWithLittleOrNoPayloadFillTheBoundToo) {
    relay::RelayOptions options;
    options.maxQueued = 64 * 1024;
    startRelay(options);
    pairUp();

    // One message of a great many empty fragments toward a side that does not read: each is an
    // entry the relay keeps, though it carries nothing, so each must count toward the bound.
    constexpr size_t fragments = 400'000;
    std::string bytes = "\x02\x80" + std::string(4, '\0');
    for (size_t i = 0; i < fragments; ++i) {
        bytes += std::string("\x00\x80", 2) + std::string(4, '\0');
    }
    bytes += std::string("\x80\x83", 2) + std::string(4, '\0') + "end";
    flood = std::thread([this, bytes = std::move(bytes)] {
        for (size_t at = 0; at < bytes.size(); at += 65'536) {
            if (!device.writeRaw(bytes.substr(at, 65'536))) {
                return;
            }
        }
        ++sent;
    });
    EXPECT_TRUE(waitUntil([&] { return stats().holds > 0; })) << "nothing held the fragments back";
    EXPECT_LE(stats().mostQueued, options.maxQueued + passRoomAndHead);

    // Reading again, the message arrives whole.
    auto message = stream.read(std::chrono::seconds(60));
    ASSERT_TRUE(message);
    EXPECT_EQ(*message, "end");
    EXPECT_TRUE(waitUntil([&] { return sent.load() == 1; }));
    flood.join();
}

TEST_F(PassTest, ASideThatClosesWhileAMessageIsGoingOutToItIsAnsweredAtOnce) {
    relay::RelayOptions options;
    // Whatever waits on the relay's answer would wait this long.
    options.closingTime = std::chrono::minutes(10);
    startRelay(options);
    pairUp();

    // Large messages toward a side that does not read, until the relay's write to it is stuck.
    flood = std::thread([this] {
        for (size_t i = 0; i < 8 && device.write(patterned(largest, i), std::chrono::seconds(120)); ++i) {
            ++sent;
        }
    });
    ASSERT_TRUE(waitUntil([&] { return stats().holds > 0; }));

    // Its close frame comes while that write is under way; then it reads what comes.
    ASSERT_TRUE(stream.writeRaw(std::string("\x88\x82", 2) + std::string(4, '\0') + "\x03\xe8"));
    EXPECT_TRUE(stream.endsWithin(std::chrono::seconds(30)));
    EXPECT_TRUE(waitUntil([&] { return stats().pairs == 0; }));
}

} // namespace
