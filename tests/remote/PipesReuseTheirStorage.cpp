// The pipes read messages straight into storage kept from earlier ones and hand out storage of
// messages sent for the next to be built in: whatever sizes come and go, every message arrives
// whole and in order, and what a pipe keeps stays within a frame's worth of pieces.
#include "../relay/Relay.hpp"
#include "RemoteCore/TCPPipe.hpp"

#include <boost/asio/read.hpp>
#include <gtest/gtest.h>

using namespace welmo;
using namespace welmo::testing;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

Bytes patterned(size_t size, size_t seed) {
    Bytes data(size);
    for (size_t i = 0; i < size; ++i) {
        data[i] = uint8_t((i * 131 + seed) ^ (i >> 9));
    }
    return data;
}

// Sizes around the read room's edges (4 KiB short of it, a piece, the first room, its doubling)
// and the largest message, small ones between large ones.
const size_t sizes[] = {
    1, 100, 60'016, 4'095, 4'096, 65'536, 65'537, 60'016, 131'073, 7, MessagePipe::maxMessage, 60'016, 2};

// A stream announced to a listening Mac and the device's end of it: two WebSocket pipes through the
// relay, each started on the loop.
struct ThroughRelay : RelayTest {
    std::shared_ptr<WebSocketPipe> device, mac;
    std::shared_ptr<PipeLog> deviceLog, macLog;

    void SetUp() override {
        startRelay();
        auto listener = pipeTo(WelmoRelayURL::listen("mac-reuse", "tok"));
        auto listenLog = startLogged(*listener, loop.queue());
        ASSERT_TRUE(listenLog->waitReady());
        device = pipeTo(WelmoRelayURL::connect("mac-reuse"));
        deviceLog = startLogged(*device, loop.queue());
        auto announcement = listenLog->nextMessage();
        ASSERT_TRUE(announcement);
        auto id = WelmoRelayURL::announcedStream(std::string(announcement->begin(), announcement->end()));
        ASSERT_TRUE(id);
        mac = pipeTo(WelmoRelayURL::stream("mac-reuse", *id, "tok"));
        macLog = startLogged(*mac, loop.queue());
        ASSERT_TRUE(macLog->waitReady());
        ASSERT_TRUE(deviceLog->waitReady());
    }
};

TEST_F(ThroughRelay, MessagesOfEverySizeArriveWholeWhileStorageIsReused) {
    // Each direction in turn; every message received is given back, and every message sent is
    // built in storage the sender kept, as a channel does.
    for (auto [from, to, toLog] : {std::tuple{device, mac, macLog}, std::tuple{mac, device, deviceLog}}) {
        size_t seed = 0;
        for (size_t size : sizes) {
            Bytes message = patterned(size, ++seed);
            loop.run([&, from = from] {
                Bytes storage = from->spareStorage();
                storage.assign(message.begin(), message.end());
                from->send(std::move(storage));
                return 0;
            });
            auto got = toLog->nextMessage();
            ASSERT_TRUE(got) << size;
            ASSERT_EQ(got->size(), size);
            EXPECT_TRUE(*got == message) << size;
            loop.run([&, to = to] {
                to->recycle(std::move(*got));
                return 0;
            });
        }
    }
    EXPECT_FALSE(macLog->closed);
    EXPECT_FALSE(deviceLog->closed);
}

TEST_F(ThroughRelay, SmallMessagesDoNotEachHoldLargeStorage) {
    loop.run([&] {
        device->send(patterned(MessagePipe::maxMessage, 1));
        return 0;
    });
    auto large = macLog->nextMessage();
    ASSERT_TRUE(large);
    for (size_t i = 0; i < 20; ++i) {
        loop.run([&] {
            device->send(patterned(10, i));
            return 0;
        });
        auto small = macLog->nextMessage();
        ASSERT_TRUE(small);
        EXPECT_EQ(*small, patterned(10, i));
        EXPECT_LT(small->capacity(), 4096u);
    }
}

// A TCP pipe keeps what was sent only up to a frame's worth of pieces, and nothing larger than a
// piece, whatever it sent.
TEST(TCPPipeStorage, WhatIsKeptOfSentMessagesIsBounded) {
    Loop loop;
    asio::io_context rawIO;
    tcp::acceptor acceptor(loop.io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    tcp::socket raw(rawIO);
    raw.connect(acceptor.local_endpoint());
    auto pipe = TCPPipe::make(acceptor.accept());
    auto log = startLogged(*pipe, loop.queue());
    ASSERT_TRUE(log->waitReady());
    size_t total = 0;
    loop.run([&] {
        for (size_t i = 0; i < 40; ++i) {
            Bytes body = patterned(i % 5 == 0 ? MessagePipe::maxMessage : 60'016, i);
            total += 4 + body.size();
            pipe->send(std::move(body));
        }
        return 0;
    });
    Bytes sink(total);
    asio::read(raw, asio::buffer(sink));
    // Everything has been read: once the pipe has heard so, its outbox is empty.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (loop.run([&] { return pipe->outboxBytes(); }) > 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    ASSERT_EQ(loop.run([&] { return pipe->outboxBytes(); }), 0u);
    EXPECT_LE(loop.run([&] { return pipe->keptBytes(); }), 24u * 64 * 1024);
    auto storage = loop.run([&] { return pipe->spareStorage(); });
    EXPECT_EQ(storage.size(), 60'016u);
    loop.run([&] {
        pipe->close();
        return 0;
    });
    loop.finish();
}

} // namespace
