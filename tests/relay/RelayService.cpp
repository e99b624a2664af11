#include "RawClient.hpp"
#include "Relay.hpp"

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

using namespace welmo;
using namespace welmo::testing;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

TEST_F(RelayTest, AConnectWithNoListenerReadsMacOffline) {
    startRelay();
    // A Mac the relay never heard of, and one whose listen socket has gone.
    auto unknown = pipeTo(WelmoRelayURL::connect("never-seen"));
    EXPECT_EQ(startLogged(*unknown, loop.queue())->waitClosed(), "Mac offline");

    auto listen = pipeTo(WelmoRelayURL::listen("mac1", "secret"));
    auto listenLog = startLogged(*listen, loop.queue());
    ASSERT_TRUE(listenLog->waitReady());
    loop.run([&] {
        listen->close();
        return 0;
    });
    EXPECT_EQ(listenLog->waitClosed(), std::nullopt);
    std::optional<std::string> reason;
    // The relay notices the close a moment later.
    for (int attempt = 0; attempt < 50 && reason != "Mac offline"; ++attempt) {
        auto gone = pipeTo(WelmoRelayURL::connect("mac1"));
        reason = startLogged(*gone, loop.queue())->waitClosed();
    }
    EXPECT_EQ(reason, "Mac offline");
}

TEST_F(RelayTest, AListenWithAnotherTokenIsRefused) {
    startRelay();
    auto first = pipeTo(WelmoRelayURL::listen("mac1", "the-right-token"));
    ASSERT_TRUE(startLogged(*first, loop.queue())->waitReady());
    auto wrong = pipeTo(WelmoRelayURL::listen("mac1", "another-token"));
    EXPECT_EQ(startLogged(*wrong, loop.queue())->waitClosed(), "HTTP 401");
    // The same token again replaces the standing listen socket.
    auto again = pipeTo(WelmoRelayURL::listen("mac1", "the-right-token"));
    EXPECT_TRUE(startLogged(*again, loop.queue())->waitReady());
}

TEST_F(RelayTest, MessagesCrossWholeBothWaysAndTheFirstOneWaitsForTheStream) {
    startRelay();
    auto listen = pipeTo(WelmoRelayURL::listen("mac1", "tok"));
    auto listenLog = startLogged(*listen, loop.queue());
    ASSERT_TRUE(listenLog->waitReady());

    auto device = pipeTo(WelmoRelayURL::connect("mac1"));
    auto deviceLog = std::make_shared<PipeLog>();
    std::weak_ptr<WebSocketPipe> weakDevice = device;
    // The device speaks first, before the Mac has opened the stream.
    device->start(
        loop.queue(),
        [weakDevice, deviceLog] {
            deviceLog->onReady()();
            if (auto d = weakDevice.lock()) {
                d->send(bytesOfText("hello before the stream"));
            }
        },
        deviceLog->onMessage(), deviceLog->onClosed());
    ASSERT_TRUE(deviceLog->waitReady());

    auto announcement = listenLog->nextMessage();
    ASSERT_TRUE(announcement);
    auto streamID = WelmoRelayURL::announcedStream(std::string(announcement->begin(), announcement->end()));
    ASSERT_TRUE(streamID);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto mac = pipeTo(WelmoRelayURL::stream("mac1", *streamID, "tok"));
    auto macLog = startLogged(*mac, loop.queue());
    ASSERT_TRUE(macLog->waitReady());
    EXPECT_EQ(macLog->nextMessage(), bytesOfText("hello before the stream"));

    Bytes big(1'048'576);
    for (size_t i = 0; i < big.size(); ++i) {
        big[i] = uint8_t(i * 31 + 7);
    }
    Bytes reversed(big.rbegin(), big.rend());
    loop.run([&] {
        device->send(big);
        mac->send(reversed);
        return 0;
    });
    EXPECT_EQ(macLog->nextMessage(), big);
    EXPECT_EQ(deviceLog->nextMessage(), reversed);

    // A stream id is used once.
    auto twice = pipeTo(WelmoRelayURL::stream("mac1", *streamID, "tok"));
    EXPECT_EQ(startLogged(*twice, loop.queue())->waitClosed(), "HTTP 404");

    // One side leaving ends the other.
    loop.run([&] {
        device->close();
        return 0;
    });
    EXPECT_NE(macLog->waitClosed(), std::string("(still open)"));
}

TEST_F(RelayTest, StreamsAreOpenedOnlyWithTheTokenAndAWellFormedID) {
    startRelay();
    auto listen = pipeTo(WelmoRelayURL::listen("mac1", "tok"));
    auto listenLog = startLogged(*listen, loop.queue());
    ASSERT_TRUE(listenLog->waitReady());
    auto device = pipeTo(WelmoRelayURL::connect("mac1"));
    ASSERT_TRUE(startLogged(*device, loop.queue())->waitReady());
    auto announcement = listenLog->nextMessage();
    ASSERT_TRUE(announcement);
    auto streamID = WelmoRelayURL::announcedStream(std::string(announcement->begin(), announcement->end()));
    ASSERT_TRUE(streamID);

    struct Row {
        std::string mac, stream, token, reason;
    };
    const Row rows[] = {
        {"mac1", *streamID, "not-the-token", "HTTP 401"},
        {"mac1", "no-such-stream", "tok", "HTTP 404"},
        {"mac1", std::string(129, 'a'), "tok", "HTTP 404"},
        {"mac1", "a.b", "tok", "HTTP 404"},
        {"mac.1", *streamID, "tok", "HTTP 404"},
    };
    for (const auto& row : rows) {
        auto pipe = pipeTo(WelmoRelayURL::stream(row.mac, row.stream, row.token));
        EXPECT_EQ(startLogged(*pipe, loop.queue())->waitClosed(), row.reason) << row.stream;
    }
    // The refusals did not use the stream up.
    auto mac = pipeTo(WelmoRelayURL::stream("mac1", *streamID, "tok"));
    EXPECT_TRUE(startLogged(*mac, loop.queue())->waitReady());
}

TEST_F(RelayTest, APushWithTheRightTokenLandsInTheSink) {
    startRelay();
    auto listen = pipeTo(WelmoRelayURL::listen("mac1", "tok"));
    ASSERT_TRUE(startLogged(*listen, loop.queue())->waitReady());
    const std::string body =
        R"({"device":"abc","environment":"production","payload":"c2VhbGVk","kind":"load","collapse":"load"})";
    EXPECT_EQ(post("mac1", "Bearer wrong", body), 401);
    EXPECT_EQ(post("mac1", "", body), 401);
    EXPECT_EQ(post("mac2", "Bearer tok", body), 401);
    EXPECT_EQ(pushes(), "");
    EXPECT_EQ(post("mac1", "Bearer tok", R"({"device":1})"), 400);
    EXPECT_EQ(post("mac1", "Bearer tok", body), 200);
    std::string lines = pushes();
    EXPECT_NE(lines.find("\"device\":\"abc\""), std::string::npos) << lines;
    EXPECT_NE(lines.find("\"payload\":\"c2VhbGVk\""), std::string::npos) << lines;
    EXPECT_EQ(lines.find("tok"), std::string::npos) << "the token is never written: " << lines;
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1);
}

TEST_F(RelayTest, ASinkAnswerIsPassedOn) {
    relay::RelayOptions options;
    options.sink = [](const std::string&, const std::string&) { return 410; };
    startRelay(options);
    auto listen = pipeTo(WelmoRelayURL::listen("mac1", "tok"));
    ASSERT_TRUE(startLogged(*listen, loop.queue())->waitReady());
    EXPECT_EQ(
        post("mac1", "Bearer tok", R"({"device":"gone","payload":"x","kind":"load","environment":"e"})"),
        410);
}

TEST_F(RelayTest, TwoHundredConcurrentChannelsAllComplete) {
    constexpr int count = 200;
    relay::RelayOptions options;
    // Every device of this test comes from the one loopback address.
    options.maxPerMacFromOneSource = count;
    startRelay(options);
    auto gateway = keep(std::make_shared<EchoGateway>(*this, "mac1", "tok"));
    ASSERT_TRUE(gateway->listen());
    std::vector<std::shared_ptr<ChannelLog>> logs;
    std::vector<std::shared_ptr<SecureChannel>> phones;
    for (int i = 0; i < count; ++i) {
        auto pipe = pipeTo(WelmoRelayURL::connect("mac1"));
        auto phone = keep(SecureChannel::make(pipe, NoiseIK::Role::initiator, X25519PrivateKey::generate(),
                                              gateway->key.publicKey(), loop.queue()));
        auto log = std::make_shared<ChannelLog>();
        log->watch(*phone);
        logs.push_back(log);
        phones.push_back(phone);
    }
    loop.run([&] {
        for (auto& phone : phones) {
            phone->start(bytesOfText("{\"role\":\"phone\"}"));
        }
        return 0;
    });
    int complete = 0;
    for (int i = 0; i < count; ++i) {
        if (!logs[i]->waitReady(std::chrono::seconds(30))) {
            ADD_FAILURE() << "channel " << i
                          << " not ready: " << logs[i]->closed.value_or("(open)").value_or("");
            continue;
        }
        phones[i]->send(TermFrame::output("s" + std::to_string(i), Bytes(1000 + size_t(i), uint8_t(i))));
    }
    for (int i = 0; i < count; ++i) {
        auto echo = logs[i]->nextFrame(std::chrono::seconds(30));
        if (echo && echo->session == "s" + std::to_string(i) &&
            echo->bytes == Bytes(1000 + size_t(i), uint8_t(i))) {
            ++complete;
        }
    }
    EXPECT_EQ(complete, count);
    EXPECT_EQ(gateway->announced.load(), count);
}

TEST_F(RelayTest, ConnectionsOfOneMacAreLimited) {
    relay::RelayOptions options;
    options.maxPerMac = 2;
    startRelay(options);
    auto listen = pipeTo(WelmoRelayURL::listen("mac1", "tok"));
    ASSERT_TRUE(startLogged(*listen, loop.queue())->waitReady());
    std::vector<std::shared_ptr<PipeLog>> open;
    for (int i = 0; i < 2; ++i) {
        auto device = pipeTo(WelmoRelayURL::connect("mac1"));
        open.push_back(startLogged(*device, loop.queue()));
        ASSERT_TRUE(open.back()->waitReady());
    }
    auto third = pipeTo(WelmoRelayURL::connect("mac1"));
    EXPECT_EQ(startLogged(*third, loop.queue())->waitClosed(), "HTTP 429");
}

TEST_F(RelayTest, AMessageOverTheLimitEndsTheConnection) {
    startRelay();
    auto listen = pipeTo(WelmoRelayURL::listen("mac1", "tok"));
    ASSERT_TRUE(startLogged(*listen, loop.queue())->waitReady());
    auto device = pipeTo(WelmoRelayURL::connect("mac1"));
    auto log = startLogged(*device, loop.queue());
    ASSERT_TRUE(log->waitReady());
    loop.run([&] {
        device->send(Bytes(1'048'577, 1));
        return 0;
    });
    EXPECT_NE(log->waitClosed(), std::string("(still open)"));
}

TEST_F(RelayTest, AStreamTheMacDoesNotOpenInTimeEndsTheDevice) {
    relay::RelayOptions options;
    options.openingTime = std::chrono::milliseconds(300);
    startRelay(options);
    auto listen = pipeTo(WelmoRelayURL::listen("mac1", "tok"));
    ASSERT_TRUE(startLogged(*listen, loop.queue())->waitReady());
    auto device = pipeTo(WelmoRelayURL::connect("mac1"));
    auto log = startLogged(*device, loop.queue());
    ASSERT_TRUE(log->waitReady());
    EXPECT_EQ(log->waitClosed(), "Mac did not answer");
}

// One client holds only so many unfinished requests at once: past its share, a new socket takes
// the place of its oldest one. (The deadline of the request is tested apart.)
TEST_F(RelayTest, UnfinishedRequestsAreCappedPerClient) {
    relay::RelayOptions options;
    options.requestTime = std::chrono::minutes(10);
    options.maxPendingPerSource = 2;
    startRelay(options);
    std::vector<std::unique_ptr<RawClient>> waiting;
    auto another = [&] {
        waiting.push_back(std::make_unique<RawClient>());
        EXPECT_TRUE(waiting.back()->connect(server->port()));
        EXPECT_TRUE(waiting.back()->writeRaw("GET /api/welmo-relay/v1/m/connect HTTP/1.1\r\n"));
    };
    another();
    another();
    // Newcomers keep coming, each after the one before has had its moment: the first goes.
    while (!waiting.front()->endedNow()) {
        ASSERT_LT(waiting.size(), 300u) << "the oldest socket was never dropped";
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        another();
    }
    EXPECT_FALSE(waiting.back()->endedNow()) << "the newcomer was turned away";
}

} // namespace
