// The gateway's door at the relay: the listen socket, streams joined to peers, the growing delay
// after failures, and what it says while no relay is set.
#include "GatewayFixture.hpp"
#include "RemoteCore/RemoteOp.hpp"

#include <atomic>
#include <thread>

using namespace welmo;
using namespace welmo::testing;

namespace {

class RelayDoor : public GatewayFixture {
  protected:
    // The clock of the retry dates, moved by the test only.
    std::shared_ptr<std::atomic<int64_t>> fakeSeconds = std::make_shared<std::atomic<int64_t>>(1000);
    std::function<RemoteGateway::SteadyClock::time_point()> fakeNow() {
        return [seconds = fakeSeconds] {
            return RemoteGateway::SteadyClock::time_point(std::chrono::seconds(seconds->load()));
        };
    }
    void advance(int64_t seconds) { *fakeSeconds += seconds; }

    // A relay, a host and a gateway whose listen socket the relay has answered.
    void startAll() {
        startRelay();
        startHost();
        startGateway([](RemoteGateway& g) { g.useRelay = true; });
        ASSERT_TRUE(eventually([&] { return gateway->relayState().connected; }));
    }
};

} // namespace

TEST_F(RelayDoor, FramesPassBothWaysThroughTheRelay) {
    ASSERT_NO_FATAL_FAILURE(startAll());

    auto peer = connectRelay(RemoteIdentity::newPairing().code);
    ASSERT_TRUE(peer.log->waitReady());
    TermMessage create{"create"};
    create.command = "cat";
    peer.send(create);
    auto created = peer.expect("created");
    ASSERT_TRUE(created && created->session);
    peer.channel->send(TermFrame::input(*created->session, bytesOfText("via-the-relay\n")));
    EXPECT_TRUE(peer.waitForOutput(*created->session, "via-the-relay"));

    peer.send(RemoteOp::bare("welmo.nosuch"));
    auto answer = peer.expect("error");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->error, "unknown op welmo.nosuch");

    // A second device through the relay at the same time.
    auto other = connectRelay(RemoteIdentity::newPairing().code);
    ASSERT_TRUE(other.log->waitReady());
    other.send(TermMessage{"list"});
    EXPECT_TRUE(other.expect("sessions"));
}

TEST_F(RelayDoor, SwitchingOffClosesTheListenSocket) {
    ASSERT_NO_FATAL_FAILURE(startAll());
    auto peer = connectRelay(RemoteIdentity::newPairing().code);
    ASSERT_TRUE(peer.log->waitReady());

    RemoteIdentity::setEnabled(false);
    EXPECT_EQ(peer.log->waitClosed(), std::nullopt);
    ASSERT_TRUE(eventually([&] { return !gateway->relayState().listening; }));
    EXPECT_FALSE(gateway->relayState().connected);
    EXPECT_FALSE(gateway->isActive());
    // The relay no longer has this machine: a device reads that it is offline.
    auto late = connectRelay(std::nullopt);
    EXPECT_EQ(late.log->waitClosed(), "Mac offline");
}

TEST_F(RelayDoor, WithoutARelayItSaysSoAndTheLocalDoorWorks) {
    WelmoRelayURL::setBase(WelmoRelayURL::defaultBase());
    ASSERT_FALSE(WelmoRelayURL::configured()) << "TOVIK_WELMO_RELAY is set in the test's environment";
    startHost();
    std::mutex lock;
    std::vector<std::string> problems;
    auto gatewayEnd = gatewayEndsHere();
    startGateway([&](RemoteGateway& g) {
        g.useRelay = true;
        g.onProblem = [&](const std::string& text) {
            std::lock_guard g(lock);
            problems.push_back(text);
        };
    });
    ASSERT_TRUE(waitForPort(true));
    ASSERT_TRUE(eventually([&] { return gateway->relayState().problem.has_value(); }));
    EXPECT_EQ(gateway->relayState().problem, "relay not configured");
    EXPECT_EQ(gateway->relayState().attempts, 0);
    std::this_thread::sleep_for(300ms);
    {
        std::lock_guard g(lock);
        // Said once, not at every tick.
        EXPECT_EQ(problems, std::vector<std::string>{"relay not configured"});
    }
    auto peer = connectTCP(RemoteIdentity::newPairing().code);
    ASSERT_TRUE(peer.log->waitReady());
    peer.send(RemoteOp::bare(RemoteOp::pushTest));
    auto answer = peer.expect(std::string(RemoteOp::pushTest));
    ASSERT_TRUE(answer);
    auto result = RemoteOp::decode<RemoteResult>(*answer);
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->ok);
    EXPECT_EQ(result->message, "relay not configured");
}

TEST_F(RelayDoor, FailuresWaitLongerEachTimeAndAnAnswerResetsTheDelay) {
    // A port where nothing listens yet: the first relay is made, its port noted, and it goes.
    startRelay();
    uint16_t port = relay->port();
    relay.reset();
    startHost();
    auto gatewayEnd = gatewayEndsHere();
    startGateway([&](RemoteGateway& g) {
        g.useRelay = true;
        g.tickInterval = 20ms;
        g.now = fakeNow();
    });
    auto attempts = [&] { return gateway->relayState().attempts; };
    auto settled = [&](int n) {
        return eventually([&] {
            auto s = gateway->relayState();
            return s.attempts == n && !s.listening;
        });
    };
    ASSERT_TRUE(settled(1));
    const double delays[] = {2, 4, 8, 16, 32, 60, 60};
    for (size_t i = 0; i < std::size(delays); ++i) {
        auto state = gateway->relayState();
        EXPECT_EQ(state.retry, std::min(delays[i] * 2, 60.0)) << i;
        ASSERT_TRUE(state.retryAt);
        // One second early: nothing new.
        advance(int64_t(delays[i]) - 1);
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(attempts(), int(i) + 1) << "after " << delays[i] - 1 << " s";
        advance(1);
        ASSERT_TRUE(settled(int(i) + 2)) << "after " << delays[i] << " s";
    }

    // The relay is back on the same port: the next attempt is answered and the delay starts over.
    relay::RelayOptions options;
    options.port = port;
    options.sink = relay::pushLog(temp / "pushes.jsonl");
    relay = std::make_unique<relay::RelayServer>(relayLoop.io, options);
    advance(60);
    ASSERT_TRUE(eventually([&] { return gateway->relayState().connected; }));
    EXPECT_EQ(gateway->relayState().retry, 2.0);
}
