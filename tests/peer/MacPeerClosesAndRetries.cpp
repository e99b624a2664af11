// What a closed channel leaves: a refused code stops for good, every other end is tried again after
// five seconds while the owner watches; reports of a channel that is no longer the peer's are ignored.

#include "PeerTest.hpp"

#include <gtest/gtest.h>

using namespace welmo;
using namespace welmo::testing;
using Kind = MacPeer::State::Kind;
using namespace std::chrono_literals;

namespace {

TEST_F(PeerTest, AWrongCodeIsRejectedAndNotTriedAgain) {
    ASSERT_TRUE(gateway->listenRelay());
    setenv(MacPeer::relaySetting, "1", 1);
    pairingPeer("WRONG234");
    peer->connect();
    ASSERT_TRUE(until([&] { return stateIs(Kind::rejected); }));
    EXPECT_EQ(states, (std::vector<std::string>{"searching", "connecting", "rejected"}));
    EXPECT_FALSE(peer->active());
    EXPECT_EQ(peer->pendingCode(), "WRONG234");
    main.advance(20'000ms);
    settle();
    EXPECT_TRUE(stateIs(Kind::rejected));
    EXPECT_EQ(gateway->helloList().size(), 1u);
    // The owner's next connect presents the same code again.
    peer->connect();
    EXPECT_TRUE(until([&] { return gateway->helloList().size() == 2u; }));
    EXPECT_EQ(gateway->helloList()[1].pairingCode, "WRONG234");
}

TEST_F(PeerTest, AWrongCodeOverTheLocalNetworkIsRejectedToo) {
    gateway->listenTCP();
    auto advertised = advertise();
    pairingPeer("WRONG234");
    peer->connect();
    ASSERT_TRUE(until([&] { return stateIs(Kind::rejected); }));
    main.advance(20'000ms);
    settle();
    EXPECT_EQ(gateway->helloList().size(), 1u);
}

// An unreachable Mac never saw the code: that is no refusal, and the code stays for the next try.
TEST_F(PeerTest, AnOfflineOrUnresolvableMacWithACodePendingIsRetried) {
    struct Case {
        const char* what;
        bool relay;
        std::string reason;
    };
    for (const Case& c : {Case{"relay without the Mac", true, "Mac offline"},
                          Case{"name not resolved", false, "Timeout reached"}}) {
        SCOPED_TRACE(c.what);
        states.clear();
        if (c.relay) {
            setenv(MacPeer::relaySetting, "1", 1);
        } else {
            unsetenv(MacPeer::relaySetting);
        }
        pairingPeer();
        peer->connect();
        if (!c.relay) {
            // Found, but its address never comes.
            bonjour->inject(instance("Studio", gateway->macID));
        }
        ASSERT_TRUE(until([&] { return stateIs(Kind::failed); }));
        EXPECT_EQ(peer->state(), MacPeer::State::failed(c.reason));
        EXPECT_TRUE(peer->active());
        EXPECT_EQ(peer->pendingCode(), "ABCD2345");
        main.advance(4'999ms);
        EXPECT_TRUE(stateIs(Kind::failed));
        size_t seen = states.size();
        main.advance(1ms);
        // The new attempt began (it may have failed again already).
        ASSERT_GT(states.size(), seen);
        EXPECT_EQ(states[seen], "searching");
        peer->disconnect();
    }
}

TEST_F(PeerTest, AStoppedGatewayLeavesThePeerRetryingUntilItReturns) {
    ASSERT_TRUE(gateway->listenRelay());
    setenv(MacPeer::relaySetting, "1", 1);
    pairedPeer();
    peer->connect();
    ASSERT_TRUE(until([&] { return peer->status().has_value(); }));
    main.advance(3'000ms);
    ASSERT_TRUE(until([&] { return gateway->count(RemoteOp::status) == 2; }));

    gateway->stop();
    // The gateway ended the stream without a reason: back to searching, polling stopped.
    ASSERT_TRUE(until([&] { return stateIs(Kind::searching); }));
    main.advance(3'000ms);
    settle();
    EXPECT_EQ(gateway->count(RemoteOp::status), 2);
    // The retry finds no gateway behind the relay.
    main.advance(2'000ms);
    ASSERT_TRUE(until([&] { return stateIs(Kind::failed); }));
    EXPECT_EQ(peer->state(), MacPeer::State::failed("Mac offline"));
    // The status of before stays on show.
    EXPECT_TRUE(peer->status().has_value());

    ASSERT_TRUE(gateway->listenRelay());
    main.advance(5'000ms);
    EXPECT_TRUE(until([&] { return stateIs(Kind::connected); }));
    EXPECT_TRUE(until([&] { return gateway->count(RemoteOp::status) == 3; }));
    // Paired already: the reconnect brings no code.
    for (const auto& hello : gateway->helloList()) {
        EXPECT_EQ(hello.pairingCode, std::nullopt);
    }
}

TEST_F(PeerTest, AViewerTheMacNoLongerKnowsIsTriedAgainEveryFiveSeconds) {
    ASSERT_TRUE(gateway->listenRelay());
    setenv(MacPeer::relaySetting, "1", 1);
    pairedPeer();
    {
        std::lock_guard g(gateway->lock);
        gateway->paired.clear();
    }
    peer->connect();
    ASSERT_TRUE(until([&] { return !stateIs(Kind::connecting); }));
    EXPECT_TRUE(stateIs(Kind::searching));
    EXPECT_TRUE(peer->active());
    for (size_t attempt = 2; attempt <= 3; ++attempt) {
        main.advance(5'000ms);
        EXPECT_TRUE(
            until([&] { return gateway->helloList().size() == attempt && stateIs(Kind::searching); }));
    }
}

TEST_F(PeerTest, DisconnectStopsEverythingAndLeavesTheCloseState) {
    ASSERT_TRUE(gateway->listenRelay());
    setenv(MacPeer::relaySetting, "1", 1);
    pairedPeer();
    peer->connect();
    ASSERT_TRUE(until([&] { return peer->status().has_value(); }));
    peer->disconnect();
    EXPECT_TRUE(stateIs(Kind::searching));
    EXPECT_FALSE(peer->active());
    main.advance(20'000ms);
    settle();
    EXPECT_TRUE(stateIs(Kind::searching));
    EXPECT_EQ(gateway->count(RemoteOp::status), 1);
    EXPECT_EQ(gateway->helloList().size(), 1u);
    EXPECT_TRUE(peer->status().has_value());

    // A search running: it is cancelled and the state stays.
    unsetenv(MacPeer::relaySetting);
    peer->connect();
    EXPECT_EQ(bonjour->runningHandles(), 1u);
    peer->disconnect();
    EXPECT_EQ(bonjour->runningHandles(), 0u);
    main.advance(5'000ms);
    EXPECT_TRUE(stateIs(Kind::searching));
    EXPECT_EQ(gateway->helloList().size(), 1u);
}

TEST_F(PeerTest, DisconnectWhileTheCodeIsPresentedLeavesItRejectedUntilTheNextConnect) {
    // The gateway never opens the stream: the code goes out and no answer comes.
    gateway->ignoreStreams = true;
    ASSERT_TRUE(gateway->listenRelay());
    setenv(MacPeer::relaySetting, "1", 1);
    pairingPeer();
    peer->connect();
    settle(500ms);
    EXPECT_TRUE(stateIs(Kind::connecting));
    peer->disconnect();
    EXPECT_TRUE(stateIs(Kind::rejected));
    main.advance(10'000ms);
    settle();
    EXPECT_TRUE(stateIs(Kind::rejected));
    peer->connect();
    EXPECT_TRUE(stateIs(Kind::connecting));
    EXPECT_EQ(states.back(), "connecting");
    EXPECT_EQ(states[states.size() - 2], "searching");
}

TEST_F(PeerTest, ReportsOfAnEarlierChannelAreIgnored) {
    ASSERT_TRUE(gateway->listenRelay());
    setenv(MacPeer::relaySetting, "1", 1);
    pairedPeer();
    peer->connect();
    ASSERT_TRUE(until([&] { return stateIs(Kind::connected); }));
    // The old channel's close arrives after the new channel opened; it must not end the new one.
    peer->disconnect();
    peer->connect();
    ASSERT_TRUE(until([&] { return stateIs(Kind::connected); }));
    settle(500ms);
    EXPECT_TRUE(stateIs(Kind::connected));
    main.advance(3'000ms);
    EXPECT_TRUE(until([&] { return gateway->count(RemoteOp::status) >= 3; }));
    EXPECT_TRUE(stateIs(Kind::connected));
}

TEST_F(PeerTest, AGoneOrInactivePeerIgnoresLateReports) {
    ASSERT_TRUE(gateway->listenRelay());
    setenv(MacPeer::relaySetting, "1", 1);
    pairedPeer();
    peer->connect();
    ASSERT_TRUE(until([&] { return stateIs(Kind::connected); }));
    std::weak_ptr<MacPeer> weak = peer;
    peer.reset();
    EXPECT_TRUE(weak.expired());
    // Timers and network reports of the gone peer run into nothing.
    main.advance(10'000ms);
    settle();
}

} // namespace
