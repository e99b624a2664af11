// How a peer finds the other Mac: the relay when forced, a local result with the right id, or the
// relay after the fallback delay; and how a finished handshake starts the status polling.

#include "PeerTest.hpp"

#include <gtest/gtest.h>

using namespace welmo;
using namespace welmo::testing;
using Kind = MacPeer::State::Kind;
using namespace std::chrono_literals;

namespace {

TEST_F(PeerTest, AForcedRelayConnectsAtOnceAndPollsEveryThreeSeconds) {
    ASSERT_TRUE(gateway->listenRelay());
    setenv(MacPeer::relaySetting, "1", 1);
    pairingPeer();
    peer->connect();
    // No search and no fallback wait: the channel opens inside connect.
    EXPECT_EQ(bonjour->runningHandles(), 0u);
    EXPECT_TRUE(stateIs(Kind::connecting));
    EXPECT_TRUE(peer->viaRelay());
    ASSERT_TRUE(until([&] { return peer->status().has_value(); }));
    EXPECT_EQ(states, (std::vector<std::string>{"searching", "connecting", "connected"}));
    EXPECT_EQ(peer->status()->macName, "Studio");
    EXPECT_EQ(gateway->count(RemoteOp::status), 1);
    // The first handshake used the code; the gateway's name replaced the one from the link, once.
    EXPECT_EQ(peer->pendingCode(), std::nullopt);
    EXPECT_EQ(peer->paired().macName, "Studio");
    EXPECT_EQ(renames, 1);
    ASSERT_EQ(gateway->helloList().size(), 1u);
    EXPECT_EQ(gateway->helloList()[0].pairingCode, "ABCD2345");
    EXPECT_EQ(gateway->helloList()[0].name, "Laptop");
    EXPECT_EQ(gateway->helloList()[0].macID, std::nullopt);

    main.advance(2'999ms);
    settle();
    EXPECT_EQ(gateway->count(RemoteOp::status), 1);
    main.advance(1ms);
    EXPECT_TRUE(until([&] { return gateway->count(RemoteOp::status) == 2; }));
    main.advance(3'000ms);
    EXPECT_TRUE(until([&] { return gateway->count(RemoteOp::status) == 3; }));
}

TEST_F(PeerTest, OnlyTheValueOneForcesTheRelay) {
    for (const char* value : {"0", "true", "", "11"}) {
        SCOPED_TRACE(value);
        setenv(MacPeer::relaySetting, value, 1);
        pairedPeer();
        peer->connect();
        EXPECT_EQ(bonjour->runningHandles(), 1u);
        EXPECT_TRUE(stateIs(Kind::searching));
        peer->disconnect();
        EXPECT_EQ(bonjour->runningHandles(), 0u);
    }
}

TEST_F(PeerTest, WithoutALocalAnswerTheRelayIsTriedAfterTwoAndAHalfSeconds) {
    ASSERT_TRUE(gateway->listenRelay());
    pairedPeer();
    peer->connect();
    EXPECT_EQ(bonjour->runningHandles(), 1u);
    main.advance(2'499ms);
    EXPECT_TRUE(stateIs(Kind::searching));
    main.advance(1ms);
    ASSERT_GE(states.size(), 2u);
    EXPECT_EQ(states[1], "connecting");
    EXPECT_TRUE(peer->viaRelay());
    // The search ended with the relay's attempt.
    EXPECT_EQ(bonjour->runningHandles(), 0u);
    EXPECT_TRUE(until([&] { return stateIs(Kind::connected); }));
    // A local answer that comes late changes nothing.
    gateway->listenTCP();
    auto advertised = advertise();
    settle();
    EXPECT_TRUE(stateIs(Kind::connected));
    EXPECT_TRUE(peer->viaRelay());
    EXPECT_EQ(bonjour->runningHandles(), 1u);
}

TEST_F(PeerTest, OnlyALocalResultWithThisMacsIdIsFollowed) {
    gateway->listenTCP();
    platform::BonjourAddress door{"127.0.0.1", gateway->port};
    pairedPeer();
    peer->connect();
    // Each of these would lead to the gateway if it were followed.
    auto noTxt = instance("Unread", gateway->macID);
    noTxt.txt.reset();
    bonjour->inject(instance("Nameless", std::nullopt), door);
    bonjour->inject(noTxt, door);
    bonjour->inject(instance("Other", "another-mac"), door);
    settle();
    EXPECT_TRUE(stateIs(Kind::searching));
    EXPECT_EQ(gateway->helloList().size(), 0u);

    auto advertised = advertise();
    ASSERT_TRUE(until([&] { return !stateIs(Kind::searching); }));
    EXPECT_EQ(states.at(1), "connecting");
    EXPECT_FALSE(peer->viaRelay());
    EXPECT_TRUE(until([&] { return peer->status().has_value(); }));
    EXPECT_EQ(gateway->helloList().size(), 1u);
    // The fallback was called off: no relay attempt follows.
    main.advance(3'000ms);
    EXPECT_TRUE(until([&] { return gateway->count(RemoteOp::status) == 2; }));
    EXPECT_TRUE(stateIs(Kind::connected));
    EXPECT_FALSE(peer->viaRelay());
}

// The channel and its pipe live on the peer's network queue: the local route's address is looked up
// from there, never from the main queue the peer's own state lives on.
TEST_F(PeerTest, TheLocalRouteIsResolvedOnTheNetworkQueue) {
    struct Watching final : platform::Bonjour {
        std::shared_ptr<platform::Bonjour> inner;
        std::mutex lock;
        std::vector<std::thread::id> resolvedOn;
        platform::BonjourStart advertise(const std::string& name, const std::string& type, uint16_t port,
                                         const platform::BonjourTxt& txt,
                                         std::function<void(const std::string&)> failed) override {
            return inner->advertise(name, type, port, txt, std::move(failed));
        }
        platform::BonjourStart
        browse(const std::string& type,
               std::function<void(const std::vector<platform::BonjourResult>&)> changed,
               std::function<void(const std::string&)> failed) override {
            return inner->browse(type, std::move(changed), std::move(failed));
        }
        platform::BonjourStart resolve(
            const platform::BonjourEndpoint& endpoint,
            std::function<void(std::optional<platform::BonjourAddress>, const std::string&)> done) override {
            {
                std::lock_guard g(lock);
                resolvedOn.push_back(std::this_thread::get_id());
            }
            return inner->resolve(endpoint, std::move(done));
        }
    };
    auto watching = std::make_shared<Watching>();
    watching->inner = bonjour;
    gateway->listenTCP();
    auto advertised = advertise();
    pairedPeer();
    watch(MacPeer::make({&main, loop.queue(), watching}, peer->paired(), std::nullopt, viewer, "Laptop"));
    peer->connect();
    ASSERT_TRUE(until([&] { return stateIs(Kind::connected); }));
    auto network = loop.run([] { return std::this_thread::get_id(); });
    std::lock_guard g(watching->lock);
    EXPECT_EQ(watching->resolvedOn, std::vector<std::thread::id>{network});
}

TEST_F(PeerTest, ConnectOnAConnectingOrConnectedPeerOnlyKeepsItActive) {
    ASSERT_TRUE(gateway->listenRelay());
    setenv(MacPeer::relaySetting, "1", 1);
    pairedPeer();
    peer->connect();
    peer->connect();
    ASSERT_TRUE(until([&] { return stateIs(Kind::connected); }));
    peer->connect();
    settle();
    EXPECT_TRUE(stateIs(Kind::connected));
    EXPECT_EQ(gateway->helloList().size(), 1u);
    // Searching already: a second connect starts no second search.
    unsetenv(MacPeer::relaySetting);
    auto second = pairedPeer();
    second->connect();
    second->connect();
    EXPECT_EQ(bonjour->runningHandles(), 1u);
}

TEST_F(PeerTest, AKeyThatIsNoPublicKeyNeverConnects) {
    MacPeer::Paired p{"mac-x", "X", Bytes(31, 7)};
    watch(MacPeer::make(context(), p, std::nullopt, viewer, "Laptop"));
    peer->connect();
    EXPECT_TRUE(peer->active());
    EXPECT_TRUE(states.empty());
    EXPECT_EQ(bonjour->runningHandles(), 0u);
    main.advance(10'000ms);
    EXPECT_TRUE(stateIs(Kind::searching));
}

} // namespace
