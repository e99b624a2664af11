/*
 * Checks how a WebSocket pipe delivers text and reports its end: through a running relay, against
 * a port nobody listens on, and against a relay process frozen with SIGSTOP. A frozen relay keeps
 * its sockets open but nothing answers, so the ping and idle timers are exercised. StoppedRelay
 * starts the relay as its own program and points WelmoRelayURL at that program's port. Its
 * TearDown resumes the process before anything else, then restores the default base.
 */
#include "Relay.hpp"
#include "RunningRelay.hpp"

#include <csignal>
#include <gtest/gtest.h>

using namespace welmo;
using namespace welmo::testing;

namespace {

TEST_F(RelayTest, ATextMessageArrivesAsItsUTF8Bytes) {
    startRelay();
    auto listen = pipeTo(WelmoRelayURL::listen("mac1", "tok"));
    auto log = startLogged(*listen, loop.queue());
    ASSERT_TRUE(log->waitReady());
    auto device = pipeTo(WelmoRelayURL::connect("mac1"));
    ASSERT_TRUE(startLogged(*device, loop.queue())->waitReady());
    // The relay announces streams as text messages.
    auto text = log->nextMessage();
    ASSERT_TRUE(text);
    std::string s(text->begin(), text->end());
    // These 11 characters are `{"stream":"`, the start of the announcement the relay sends to the
    // listener when a device connects.
    EXPECT_EQ(s.substr(0, 11), "{\"stream\":\"") << s;
}

TEST_F(RelayTest, APeerCloseEndsWithItsReasonAndAnEmptyOneWithNothing) {
    startRelay();
    auto first = pipeTo(WelmoRelayURL::listen("mac1", "tok"));
    auto firstLog = startLogged(*first, loop.queue());
    ASSERT_TRUE(firstLog->waitReady());
    auto second = pipeTo(WelmoRelayURL::listen("mac1", "tok"));
    auto secondLog = startLogged(*second, loop.queue());
    ASSERT_TRUE(secondLog->waitReady());
    // A second listen for the same Mac and token takes over the first, which ends with the reason
    // "replaced".
    EXPECT_EQ(firstLog->waitClosed(), "replaced");

    // The device leaves with close code 1000 and no reason: the Mac's side ends with nothing.
    auto device = pipeTo(WelmoRelayURL::connect("mac1"));
    ASSERT_TRUE(startLogged(*device, loop.queue())->waitReady());
    auto announcement = secondLog->nextMessage();
    ASSERT_TRUE(announcement);
    // The Mac joins the announced stream with the id taken from the announcement text; the
    // device's messages then flow over that stream.
    auto id = WelmoRelayURL::announcedStream(std::string(announcement->begin(), announcement->end()));
    ASSERT_TRUE(id);
    auto mac = pipeTo(WelmoRelayURL::stream("mac1", *id, "tok"));
    auto macLog = startLogged(*mac, loop.queue());
    ASSERT_TRUE(macLog->waitReady());
    // As with every call on a started pipe in these tests, the close is issued inside loop.run.
    loop.run([&] {
        device->close();
        return 0;
    });
    // A close with code 1000 and an empty reason reaches the other end as no reason at all
    // (nullopt), not as an empty string.
    EXPECT_EQ(macLog->waitClosed(), std::nullopt);
}

TEST_F(RelayTest, ClosingTwiceReportsOnceAndSendingBeforeStartDoesNothing) {
    startRelay();
    auto idle = pipeTo(WelmoRelayURL::listen("mac1", "tok"));
    // This pipe was never handed to startLogged: its send and close must do nothing, and the
    // listen that follows for the same Mac still becomes ready.
    idle->send(bytesOfText("nobody hears this"));
    idle->close();

    auto listen = pipeTo(WelmoRelayURL::listen("mac1", "tok"));
    auto log = startLogged(*listen, loop.queue());
    ASSERT_TRUE(log->waitReady());
    loop.run([&] {
        listen->close();
        // The second close must not produce a second close report.
        listen->close();
        return 0;
    });
    EXPECT_EQ(log->waitClosed(), std::nullopt);
    // The pause gives a late, duplicate report time to arrive before the count is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(log->closedCount, 1);
}

TEST_F(RelayTest, AnAddressNobodyAnswersEndsWithTheNetworkText) {
    uint16_t port = 0;
    {
        // Binding to port 0 gets a free port from the system. The acceptor closes at the end of
        // this block, so nothing listens there when the pipe connects.
        boost::asio::ip::tcp::acceptor unused(loop.io, {boost::asio::ip::make_address("127.0.0.1"), 0});
        port = unused.local_endpoint().port();
    }
    auto pipe =
        pipeTo(*Url::parse("ws://127.0.0.1:" + std::to_string(port) + "/api/welmo-relay/v1/m/connect"));
    auto log = startLogged(*pipe, loop.queue());
    auto reason = log->waitClosed();
    ASSERT_TRUE(reason);
    EXPECT_NE(*reason, "(still open)");
    // The reason is the network error text, not an HTTP status, since no HTTP answer ever came.
    EXPECT_NE(reason->substr(0, 5), "HTTP ");
    EXPECT_FALSE(log->ready);
}

// The relay program, stopped: its sockets stay open and nothing answers on them.
struct StoppedRelay : NetTest {
    platform::fake::TempDir dir;
    std::unique_ptr<RunningRelay> program;

    void SetUp() override {
        program = std::make_unique<RunningRelay>(std::vector<std::string>{}, dir.path() + "/relay.log");
        // A port of 0 means the program never reported a listening port.
        ASSERT_NE(program->port, 0);
        WelmoRelayURL::setBase(
            *Url::parse("ws://127.0.0.1:" + std::to_string(program->port) + "/api/welmo-relay/v1/"));
    }
    void TearDown() override {
        ::kill(program->pid, SIGCONT);
        NetTest::TearDown();
        program.reset();
        // The base is restored so that later tests dial the default relay address again.
        WelmoRelayURL::setBase(WelmoRelayURL::defaultBase());
    }
    // kill returns 0 only when the signal was sent to the process.
    void stop() { ASSERT_EQ(::kill(program->pid, SIGSTOP), 0); }
};

TEST_F(StoppedRelay, APingWithoutAnAnswerEndsThePipeAfterThePongTime) {
    auto pipe = keep(std::make_shared<WebSocketPipe>(WelmoRelayURL::listen("mac1", "tok")));
    // The pong time is set before the pipe starts, so the first ping already uses the 500 ms
    // limit.
    pipe->setPongTime(std::chrono::milliseconds(500));
    auto log = startLogged(*pipe, loop.queue());
    ASSERT_TRUE(log->waitReady());
    // Whether each ping was answered, as the pipe reports it.
    auto ping = [&] {
        // The promise is shared and captured by value because the callback runs on the loop after
        // this lambda has returned, while the future is waited on from the test thread.
        auto answered = std::make_shared<std::promise<bool>>();
        loop.run([&] {
            pipe->ping([answered](bool a) { answered->set_value(a); });
            return 0;
        });
        return answered->get_future();
    };
    auto first = ping();
    ASSERT_EQ(first.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // While the relay runs, the ping is answered and the callback receives true.
    EXPECT_TRUE(first.get());

    stop();
    auto second = ping();
    // Once the relay is frozen, no pong comes back within 500 ms. The pipe then ends with this
    // reason, and the pending ping's callback gets false.
    EXPECT_EQ(log->waitClosed(std::chrono::seconds(30)), "no answer to a ping");
    ASSERT_EQ(second.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_FALSE(second.get());
}

TEST_F(StoppedRelay, APipeThatHearsNothingEndsAfterItsIdleTime) {
    auto pipe = keep(std::make_shared<WebSocketPipe>(WelmoRelayURL::listen("mac1", "tok")));
    pipe->setIdleTime(std::chrono::milliseconds(600));
    auto log = startLogged(*pipe, loop.queue());
    ASSERT_TRUE(log->waitReady());
    // Answering, it stays: the pings sent halfway come back.
    EXPECT_EQ(log->waitClosed(std::chrono::seconds(2)), "(still open)");
    stop();
    // Once the relay is frozen nothing comes back, so the idle time runs out and the pipe ends
    // with some reason.
    auto reason = log->waitClosed(std::chrono::seconds(30));
    ASSERT_TRUE(reason);
    EXPECT_NE(*reason, "(still open)");
}

} // namespace
