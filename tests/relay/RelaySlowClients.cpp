// Clients that open sockets and send their requests slowly, or never whole, cannot keep a Mac from
// its relay: the request head has a deadline of its own, and the places of unfinished requests are
// shared out per client address.
#include "RawClient.hpp"
#include "Relay.hpp"
#include "tests/common/ScopedProcessState.hpp"

#include <gtest/gtest.h>

using namespace welmo;
using namespace welmo::testing;

namespace {

constexpr const char* partialHead = "GET /api/welmo-relay/v1/m/connect HTTP/1.1\r\nHost: relay\r\n";

TEST_F(RelayTest, SixHundredSlowRequestsDoNotKeepAMacFromListening) {
    constexpr size_t slow = 600;
    // Each slow socket is two descriptors of this process, the client's and the relay's.
    test_common::ScopedFileLimit limit;
    if (!allowDescriptors(3 * slow)) {
        GTEST_SKIP() << "this system lets a process open fewer than " << 3 * slow << " descriptors";
    }
    for (const char* from : {"127.0.0.2", "127.0.0.1"}) {
        SCOPED_TRACE(std::string("slow requests from ") + from);
        relay::RelayOptions options;
        // Long enough that only the sharing of places can let the Mac in.
        options.requestTime = std::chrono::minutes(10);
        startRelay(options);
        std::vector<std::unique_ptr<RawClient>> slowClients;
        for (size_t i = 0; i < slow; ++i) {
            slowClients.push_back(std::make_unique<RawClient>());
            ASSERT_TRUE(slowClients.back()->connect(server->port(), from)) << i;
            // One byte of the head now and then; never the whole of it.
            slowClients.back()->writeRaw(std::string(1, partialHead[i % 10]));
        }
        for (size_t i = 0; i < slow; i += 7) {
            slowClients[i]->writeRaw(std::string(1, partialHead[10]));
        }

        auto listen = pipeTo(WelmoRelayURL::listen("5e1f0c2a-9b3", "tok"));
        ASSERT_TRUE(startLogged(*listen, loop.queue())->waitReady(std::chrono::seconds(30)));
        auto device = pipeTo(WelmoRelayURL::connect("5e1f0c2a-9b3"));
        EXPECT_TRUE(startLogged(*device, loop.queue())->waitReady(std::chrono::seconds(30)));
        loop.run([&] {
            listen->close();
            device->close();
            return 0;
        });
        server.reset();
    }
}

TEST_F(RelayTest, TheRequestHeadHasADeadlineOfItsOwn) {
    relay::RelayOptions options;
    options.requestTime = std::chrono::milliseconds(300);
    // The opening time, which bounds the rest of an opening, is no help here.
    options.openingTime = std::chrono::minutes(10);
    startRelay(options);
    RawClient slow;
    ASSERT_TRUE(slow.connect(server->port()));
    ASSERT_TRUE(slow.writeRaw(partialHead));
    EXPECT_TRUE(slow.endsWithin(std::chrono::seconds(30)));
    EXPECT_EQ(relayLoop.run([&] { return server->stats().halfOpen; }), 0u);

    // A client that sends its request at once is not cut short.
    auto listen = pipeTo(WelmoRelayURL::listen("mac1", "tok"));
    EXPECT_TRUE(startLogged(*listen, loop.queue())->waitReady());
}

// When every place is taken, the client holding most gives up its oldest for a newcomer from
// another address.
TEST_F(RelayTest, WhenAllPlacesAreTakenTheClientHoldingMostMakesRoom) {
    relay::RelayOptions options;
    options.requestTime = std::chrono::minutes(10);
    options.maxPending = 3;
    startRelay(options);
    RawClient a1, a2, b1;
    for (auto [client, from] : {std::pair{&a1, "127.0.0.2"}, {&a2, "127.0.0.2"}, {&b1, "127.0.0.3"}}) {
        ASSERT_TRUE(client->connect(server->port(), from));
        ASSERT_TRUE(client->writeRaw(partialHead));
    }
    ASSERT_TRUE(waitUntil([&] { return relayLoop.run([&] { return server->stats().halfOpen; }) == 3; }));
    auto listen = pipeTo(WelmoRelayURL::listen("mac1", "tok"));
    EXPECT_TRUE(startLogged(*listen, loop.queue())->waitReady());
    EXPECT_TRUE(a1.endsWithin(std::chrono::seconds(30)));
    EXPECT_FALSE(a2.endedNow());
    EXPECT_FALSE(b1.endedNow());
}

// Many addresses holding one unfinished request each fill every place: each newcomer takes the place
// of the oldest of them, so that a request just come, whose rest may be on its way, stays while
// older ones go. Round after round, a fresh request outlasts the newcomers after it.
TEST_F(RelayTest, WhenManyAddressesHoldOnePlaceEachTheOldestGivesWay) {
    // As many places, twice and five times as many.
    for (size_t places : {8, 16, 40}) {
        SCOPED_TRACE(std::to_string(places) + " places");
        relay::RelayOptions options;
        options.requestTime = std::chrono::minutes(10);
        options.maxPending = places;
        startRelay(options);
        auto halfOpen = [&] { return relayLoop.run([&] { return server->stats().halfOpen; }); };
        std::vector<std::unique_ptr<RawClient>> clients;
        int address = 10;
        // A client from an address of its own with part of a request; once every place is taken, the
        // relay has let one of the others go for it.
        auto arrive = [&]() -> RawClient& {
            auto& c = *clients.emplace_back(std::make_unique<RawClient>());
            std::string from = "127.0.4." + std::to_string(address++);
            EXPECT_TRUE(c.connect(server->port(), from));
            EXPECT_TRUE(c.writeRaw(partialHead));
            size_t arrived = clients.size();
            EXPECT_TRUE(waitUntil([&] {
                size_t gone = 0;
                for (auto& other : clients) {
                    gone += other->endedNow() ? 1 : 0;
                }
                return arrived <= options.maxPending ? halfOpen() == arrived
                                                     : gone >= arrived - options.maxPending;
            }));
            return c;
        };
        for (size_t i = 0; i < options.maxPending; ++i) {
            arrive();
        }
        for (int round = 0; round < 10; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            RawClient& fresh = arrive();
            for (int i = 0; i < 4; ++i) {
                arrive();
            }
            EXPECT_FALSE(fresh.endedNow());
        }
        server.reset();
    }
}

} // namespace
