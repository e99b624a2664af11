// How a joined pair ends: a side that breaks the protocol ends both sides at once, however the
// broken side behaves afterwards; a side that closes has what it sent delivered first.
#include "RawClient.hpp"
#include "Relay.hpp"

#include <gtest/gtest.h>

using namespace welmo;
using namespace welmo::testing;

namespace {

struct PairEndsTest : RelayTest {
    std::shared_ptr<WebSocketPipe> listen, mac;
    std::shared_ptr<PipeLog> listenLog, macLog;
    RawClient device;

    // The Mac's side as the gateway opens it; the device's by hand.
    void pairUp() {
        listen = pipeTo(WelmoRelayURL::listen("mac1", "tok"));
        listenLog = startLogged(*listen, loop.queue());
        ASSERT_TRUE(listenLog->waitReady());
        ASSERT_EQ(device.open(server->port(), WelmoRelayURL::connect("mac1")), 101);
        auto announcement = listenLog->nextMessage();
        ASSERT_TRUE(announcement);
        auto streamID =
            WelmoRelayURL::announcedStream(std::string(announcement->begin(), announcement->end()));
        ASSERT_TRUE(streamID);
        mac = pipeTo(WelmoRelayURL::stream("mac1", *streamID, "tok"));
        macLog = startLogged(*mac, loop.queue());
        ASSERT_TRUE(macLog->waitReady());
    }
};

TEST_F(PairEndsTest, AProtocolErrorEndsBothSidesAtOnce) {
    relay::RelayOptions options;
    // Whatever waits on the broken side's goodbye would wait this long.
    options.openingTime = std::chrono::minutes(10);
    options.closingTime = std::chrono::minutes(10);
    startRelay(options);
    pairUp();
    ASSERT_TRUE(device.write("first"));
    EXPECT_EQ(macLog->nextMessage(), bytesOfText("first"));

    // A client frame without a mask; the device then neither reads nor closes anything.
    ASSERT_TRUE(device.writeRaw(std::string("\x82\x03", 2) + "abc"));
    EXPECT_NE(macLog->waitClosed(std::chrono::seconds(30)), std::string("(still open)"));
    EXPECT_TRUE(device.endsWithin(std::chrono::seconds(30)));
    EXPECT_EQ(relayLoop.run([&] { return server->stats().pairs; }), 0u);
}

TEST_F(PairEndsTest, ASideThatClosesHasWhatItSentDeliveredFirst) {
    startRelay();
    pairUp();
    for (const char* text : {"one", "two", "three"}) {
        ASSERT_TRUE(device.write(text));
    }
    std::optional<rawnet::error_code> closed;
    device.ws.async_close(rawnet::websocket::close_reason(rawnet::websocket::close_code::normal, "bye"),
                          [&](const rawnet::error_code& ec) { closed = ec; });
    ASSERT_TRUE(device.run(closed));
    for (const char* text : {"one", "two", "three"}) {
        EXPECT_EQ(macLog->nextMessage(), bytesOfText(text));
    }
    EXPECT_EQ(macLog->waitClosed(), "bye");
}

} // namespace
