// A pair whose one side stops reading: the relay queues no more than its bound toward that side,
// holds the sender back instead, goes on serving other pairs, and lets everything through, whole and
// in order, once the side reads again. What a closed pair held is given back.
#include "RawPair.hpp"

#include <gtest/gtest.h>

using namespace welmo;
using namespace welmo::testing;

namespace {

constexpr size_t messageSize = 65'536;

std::string numbered(size_t i) {
    std::string message(messageSize, char(i & 0xff));
    std::memcpy(message.data(), &i, sizeof i);
    return message;
}

struct BackpressureTest : RawPairTest {
    std::atomic<size_t> sent{0};

    // The device sends `count` numbered messages from a thread of its own, each as soon as it can.
    void startFlood(size_t count) {
        flood = std::thread([this, count] {
            for (size_t i = 0; i < count && device.write(numbered(i), std::chrono::seconds(120)); ++i) {
                ++sent;
            }
        });
    }
};

TEST_F(BackpressureTest, ASideThatStopsReadingHoldsItsSenderBackWithinTheBoundWhileOthersAreServed) {
    relay::RelayOptions options;
    options.maxQueued = 1'048'576;
    startRelay(options);
    pairUp("mac1", "tok1");

    // 48 MiB: far more than the socket buffers on the way can take, so without a bound the relay
    // would have to hold most of it.
    constexpr size_t count = 768;
    startFlood(count);
    ASSERT_TRUE(waitUntil([&] { return stats().holds > 0 || sent.load() == count; }));

    // Another Mac's device keeps its round trips through the same relay.
    auto gateway = keep(std::make_shared<EchoGateway>(*this, "mac2", "tok2"));
    ASSERT_TRUE(gateway->listen());
    auto pipe = pipeTo(WelmoRelayURL::connect("mac2"));
    auto phone = keep(SecureChannel::make(pipe, NoiseIK::Role::initiator, X25519PrivateKey::generate(),
                                          gateway->key.publicKey(), loop.queue()));
    auto log = std::make_shared<ChannelLog>();
    log->watch(*phone);
    loop.run([&] {
        phone->start(bytesOfText("{\"role\":\"phone\"}"));
        return 0;
    });
    ASSERT_TRUE(log->waitReady(std::chrono::seconds(30)));
    for (int i = 0; i < 20; ++i) {
        phone->send(TermFrame::output("s", Bytes(100, uint8_t(i))));
        auto echo = log->nextFrame(std::chrono::seconds(30));
        ASSERT_TRUE(echo) << "round trip " << i;
        EXPECT_EQ(echo->bytes, Bytes(100, uint8_t(i)));
    }

    auto held = stats();
    EXPECT_LE(held.mostQueued, options.maxQueued + messageSize);
    EXPECT_LE(held.queued, options.maxQueued + messageSize);
    EXPECT_LT(sent.load(), count) << "nothing held the flood back";

    // The side reads again: everything arrives whole and in order, and the flood runs to its end.
    for (size_t i = 0; i < count; ++i) {
        auto message = stream.read(std::chrono::seconds(5));
        ASSERT_TRUE(message) << "message " << i << " of " << count;
        ASSERT_EQ(*message, numbered(i)) << "message " << i;
    }
    EXPECT_TRUE(waitUntil([&] { return sent.load() == count; }));
    EXPECT_LE(stats().mostQueued, options.maxQueued + messageSize);
}

// Whichever side leaves, the pair goes and what the relay held toward it is given back; a side
// that never reads is not waited on beyond the closing time.
TEST_F(BackpressureTest, WhenTheSideThatDoesNotReadLeavesWhatWasQueuedForItIsGivenBack) {
    relay::RelayOptions options;
    options.maxQueued = 1'048'576;
    startRelay(options);
    pairUp("mac1", "tok1");
    ASSERT_TRUE(waitUntil([&] { return stats().pairs == 1; }));
    startFlood(768);
    ASSERT_TRUE(waitUntil([&] { return stats().holds > 0; })) << "the relay never held the sender back";
    ASSERT_GT(stats().queued, 0u);

    stream.ws.next_layer().close();
    EXPECT_TRUE(waitUntil([&] {
        auto s = stats();
        return s.queued == 0 && s.pairs == 0;
    }));
    EXPECT_TRUE(device.endsWithin(std::chrono::seconds(30)));
}

TEST_F(BackpressureTest, ASideThatDoesNotReadIsNotWaitedOnPastTheClosingTime) {
    relay::RelayOptions options;
    options.closingTime = std::chrono::milliseconds(300);
    startRelay(options);
    pairUp("mac1", "tok1");
    for (size_t i = 0; i < 4; ++i) {
        ASSERT_TRUE(device.write(numbered(i)));
    }
    // The device closes properly; the Mac's side neither reads nor answers the close it is sent.
    std::optional<rawnet::error_code> closed;
    device.ws.async_close(rawnet::websocket::close_code::normal,
                          [&](const rawnet::error_code& ec) { closed = ec; });
    ASSERT_TRUE(device.run(closed));
    EXPECT_TRUE(waitUntil([&] {
        auto s = stats();
        return s.queued == 0 && s.pairs == 0;
    }));
    EXPECT_TRUE(stream.endsWithin(std::chrono::seconds(30)));
}

} // namespace
