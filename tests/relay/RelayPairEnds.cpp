// How a joined pair ends: a side that breaks the protocol ends both sides at once, however the
// broken side behaves afterwards; a side that closes has what it sent delivered first.
#include "RawClient.hpp"
#include "Relay.hpp"
#include "TestCA.hpp"
#include "tests/common/ScopedEnvironment.hpp"

#include <arpa/inet.h>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

using namespace welmo;
using namespace welmo::testing;

namespace {

struct PairEndsTest : RelayTest {
    std::shared_ptr<WebSocketPipe> listen, mac;
    std::shared_ptr<PipeLog> listenLog, macLog;
    RawClient device;

    // The Mac's side as the gateway opens it; the device's by hand.
    void pairUp() { pairUp(device, "mac1"); }
    template <class Client> void pairUp(Client& device, const std::string& macID) {
        std::string streamID;
        ASSERT_NO_FATAL_FAILURE(announce(device, macID, streamID));
        mac = pipeTo(WelmoRelayURL::stream(macID, streamID, "tok"));
        macLog = startLogged(*mac, loop.queue());
        ASSERT_TRUE(macLog->waitReady());
    }
    // The Mac listens and the device connects: the stream the relay announces for it.
    template <class Client> void announce(Client& device, const std::string& macID, std::string& streamID) {
        listen = pipeTo(WelmoRelayURL::listen(macID, "tok"));
        listenLog = startLogged(*listen, loop.queue());
        ASSERT_TRUE(listenLog->waitReady());
        ASSERT_EQ(device.open(server->port(), WelmoRelayURL::connect(macID)), 101);
        auto announcement = listenLog->nextMessage();
        ASSERT_TRUE(announcement);
        auto announced =
            WelmoRelayURL::announcedStream(std::string(announcement->begin(), announcement->end()));
        ASSERT_TRUE(announced);
        streamID = *announced;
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

// Client frames, masked with the all-zero key so that the payload reads as written.
std::string masked(uint8_t first, std::string_view payload) {
    return maskedHead(first, payload.size()) + std::string(payload);
}

TEST_F(PairEndsTest, ABrokenFrameIsAnsweredWithItsCloseCodeAndEndsThePair) {
    const std::string tooLong = maskedHead(0x82, relay::RelayOptions{}.maxBuffered + 1'048'576);
    // Fragments the relay passes on as they come, until their sum goes past the largest message.
    std::string overGrown = masked(2, std::string(60'000, 'f'));
    for (size_t sum = 60'000; sum <= 1'048'576; sum += 60'000) {
        overGrown += masked(0, std::string(60'000, 'f'));
    }
    struct Case {
        const char* what;
        std::string bytes;
        unsigned code;
    };
    const std::vector<Case> cases = {
        {"reserved bit", masked(0x80 | 0x40 | 2, "x"), 1002},
        {"unknown opcode", masked(0x80 | 3, "x"), 1002},
        {"fragmented ping", masked(9, ""), 1002},
        {"continuation first", masked(0x80, "x"), 1002},
        {"length not in its shortest form", std::string("\x82\xfe\x00\x05\0\0\0\0hello", 13), 1002},
        {"longer than the largest message", tooLong, 1009},
        {"fragments growing past the largest message", overGrown, 1009},
        {"text not in UTF-8", masked(0x81, "\xc3\x28"), 1007},
        {"close code never sent", masked(0x88, "\x03\xed"), 1002},
    };
    startRelay();
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        RawClient broken;
        pairUp(broken, "mac" + std::to_string(i));
        ASSERT_TRUE(broken.writeRaw(cases[i].bytes));
        EXPECT_EQ(broken.read(), std::nullopt);
        EXPECT_EQ(unsigned(broken.ws.reason().code), cases[i].code);
        EXPECT_NE(macLog->waitClosed(std::chrono::seconds(30)), std::string("(still open)"));
        EXPECT_TRUE(broken.endsWithin(std::chrono::seconds(30)));
    }
}

// A side still sending when the relay ends it: closing on its unread bytes would reset the
// connection, cutting its write short and costing it the close frame that says why. Whether the
// side broke a frame itself, sent too much before its Mac answered, or lost its partner; over TLS
// too, where what still comes is read beneath the TLS layer. The log says why the relay ended a side
// for what it did.
struct StillSendingTest : PairEndsTest, ::testing::WithParamInterface<bool> {
    test_common::ScopedEnvironment environment;

    void startRelayOverTransport() {
        relay::RelayOptions options;
        options.log = notes.log();
        if (GetParam()) {
            TestCA ca(dir.path());
            auto certificate = ca.serverCertificate("relay", "DNS:localhost,IP:127.0.0.1");
            environment.set("SSL_CERT_FILE", ca.file());
            options.tlsCert = certificate.first;
            options.tlsKey = certificate.second;
            scheme = "wss";
            host = "localhost";
        }
        startRelay(options);
    }

    template <class Client> void endWhileSending();
};

template <class Client> void StillSendingTest::endWhileSending() {
    const std::string tooLong = maskedHead(0x82, relay::RelayOptions{}.maxBuffered + 1'048'576);
    // Far more than the socket buffers hold, so the relay ends the side while most of it is on its way.
    std::string plenty(8 * 1'048'576, 'f');
    // Whole messages: far more than the relay takes before its bounds, and than the socket buffers on
    // the way hold besides.
    std::string messages;
    for (int i = 0; i < 32; ++i) {
        messages += masked(0x82, std::string(1'000'000, 'm'));
    }
    enum class Way { brokenFrame, tooMuchBeforeTheMac, partnerBroke };
    struct Case {
        const char* what;
        Way way;
        std::string bytes;
        unsigned code;
        std::string reason;
        // Why the log says the relay ended a socket of the address.
        std::string why;
    };
    const std::vector<Case> cases = {
        {"its own frame too long", Way::brokenFrame, tooLong + plenty, 1009, "", "message too big"},
        {"too much before the Mac answered", Way::tooMuchBeforeTheMac, messages, 1000,
         "too much before the Mac answered", "too much before the Mac answered"},
        {"its partner broke a frame", Way::partnerBroke, messages, 1000, "", "unmasked frame from a client"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.what);
        std::string macID = "mac" + std::to_string(i);
        Client side, partner;
        if (c.way == Way::brokenFrame) {
            pairUp(side, macID);
        } else {
            std::string streamID;
            ASSERT_NO_FATAL_FAILURE(announce(side, macID, streamID));
            if (c.way == Way::partnerBroke) {
                ASSERT_EQ(partner.open(server->port(), WelmoRelayURL::stream(macID, streamID, "tok")), 101);
            }
        }
        auto sent = std::async(std::launch::async, [&] { return side.writeRaw(c.bytes); });
        if (c.way == Way::partnerBroke) {
            // The partner reads nothing, so the relay soon holds the side back in mid-write.
            EXPECT_TRUE(waitUntil([&] { return relayLoop.run([&] { return server->stats().holds; }) > 0; }));
            EXPECT_TRUE(partner.writeRaw(std::string("\x82\x03", 2) + "abc"));
        }
        if (sent.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            // Still blocked: the relay stopped reading the side without ending it.
            ::shutdown(side.lowest().native_handle(), SHUT_RDWR);
        }
        EXPECT_TRUE(sent.get());
        EXPECT_EQ(side.read(), std::nullopt);
        EXPECT_EQ(unsigned(side.ws.reason().code), c.code);
        EXPECT_EQ(std::string(side.ws.reason().reason.data(), side.ws.reason().reason.size()), c.reason);
        if (c.way == Way::brokenFrame) {
            EXPECT_NE(macLog->waitClosed(std::chrono::seconds(30)), std::string("(still open)"));
        }
        EXPECT_TRUE(side.endsWithin(std::chrono::seconds(30)));
        EXPECT_TRUE(notes.logged("ended a socket from 127.0.0.1: " + c.why)) << notes.said();
    }
}

TEST_P(StillSendingTest, ASideStillSendingWhenEndedGetsTheCloseCodeAndNoReset) {
    startRelayOverTransport();
    if (GetParam()) {
        endWhileSending<TLSRawClient>();
    } else {
        endWhileSending<RawClient>();
    }
}

INSTANTIATE_TEST_SUITE_P(Transports, StillSendingTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "TLS" : "Plain"; });

// A relay that goes lets go of every socket, whatever it was doing: a device held back for a Mac
// that never reads its stream, a device waiting for its stream, the Mac's listen socket, a request
// half sent. Each closes once the relay is gone, its loop stopped: none is kept by another, or by
// itself while it waits to be woken.
TEST_F(PairEndsTest, ARelayThatGoesClosesEverySocketWhateverItWasDoing) {
    startRelay();
    RawClient listener, held, stream, waiting;
    ASSERT_EQ(listener.open(server->port(), WelmoRelayURL::listen("m", "tok")), 101);
    ASSERT_EQ(held.open(server->port(), WelmoRelayURL::connect("m")), 101);
    auto streamID = WelmoRelayURL::announcedStream(listener.read().value_or(""));
    ASSERT_TRUE(streamID);
    ASSERT_EQ(stream.open(server->port(), WelmoRelayURL::stream("m", *streamID, "tok"), "127.0.0.1", 4096),
              101);
    std::string plenty;
    for (int i = 0; i < 16; ++i) {
        plenty += maskedHead(0x82, 1'048'576) + std::string(1'048'576, 'h');
    }
    auto sent = std::async(std::launch::async, [&] { return held.writeRaw(plenty); });
    ASSERT_TRUE(waitUntil([&] { return relayLoop.run([&] { return server->stats().holds; }) > 0; }));
    ASSERT_EQ(waiting.open(server->port(), WelmoRelayURL::connect("m")), 101);
    ASSERT_TRUE(listener.read());
    int half = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(server->port());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(half, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    ASSERT_EQ(::send(half, "GET /api/", 9, MSG_NOSIGNAL), 9);
    ASSERT_TRUE(waitUntil([&] { return relayLoop.run([&] { return server->stats().halfOpen; }) > 0; }));

    relayLoop.finish();
    server.reset();
    if (sent.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << "the device held back still writes";
        ::shutdown(held.lowest().native_handle(), SHUT_RDWR);
    }
    EXPECT_FALSE(sent.get());
    for (auto* client : {&listener, &stream, &waiting}) {
        EXPECT_TRUE(client->endsWithin(std::chrono::seconds(30)));
    }
    pollfd ended{half, POLLIN, 0};
    char byte;
    EXPECT_TRUE(::poll(&ended, 1, 30'000) == 1 && ::recv(half, &byte, 1, 0) <= 0) << "the half-sent request";
    ::close(half);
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
