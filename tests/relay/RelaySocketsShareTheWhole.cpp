// The relay's sockets in all are bounded by its memory bound, fairly per address: once they fill
// their part of it, an address with fewer sockets gets in by ending the newest socket of the address
// holding most, and the one holding most is refused with the relay's usual "relay full".
#include "RawClient.hpp"
#include "Relay.hpp"
#include "tools/welmo-relay/Holdings.hpp"

#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <poll.h>

using namespace welmo;
using namespace welmo::testing;

namespace {

constexpr size_t places = 8;

struct SocketsTest : RelayTest {
    std::vector<std::unique_ptr<RawClient>> clients;

    void SetUp() override {
        relay::RelayOptions options;
        // As much as `places` sockets fill their part of.
        options.maxHeld = 4 * places * relay::Holdings::socketCost;
        startRelay(options);
    }

    RawClient& client() { return *clients.emplace_back(std::make_unique<RawClient>()); }

    int listen(const std::string& macID, const std::string& from) {
        return client().open(server->port(), WelmoRelayURL::listen(macID, "tok-" + macID), from);
    }
};

TEST_F(SocketsTest, AFullRelayMakesRoomForAnotherAddressFromTheOneHoldingMost) {
    const std::string many = "127.0.0.40", few = "127.0.0.41";
    for (size_t i = 0; i < places; ++i) {
        ASSERT_EQ(listen("many" + std::to_string(i), many), 101) << i;
    }
    // The one holding every place gets no more.
    EXPECT_EQ(listen("many-more", many), 503);

    // Another address gets in, each time for the newest of the first's, until they hold alike.
    for (size_t i = 0; i < places / 2; ++i) {
        ASSERT_EQ(listen("few" + std::to_string(i), few), 101) << i;
        EXPECT_TRUE(clients[places - 1 - i]->endsWithin(std::chrono::seconds(30))) << i;
    }
    EXPECT_EQ(listen("few-more", few), 503);
    EXPECT_EQ(listen("many-again", many), 503);
    // What each had longest stays.
    EXPECT_FALSE(clients[0]->endedNow());
    EXPECT_FALSE(clients[places + 1]->endedNow());

    // A socket that goes frees its place.
    ::shutdown(clients[places + 4]->ws.next_layer().native_handle(), SHUT_RDWR);
    EXPECT_TRUE(waitUntil([&] { return listen("few-again", few) == 101; }));
    // An address with none still gets in.
    EXPECT_EQ(listen("third", "127.0.0.42"), 101);
}

// Sockets the relay ended while their peers go on sending still count until they close: once they
// fill every place, they give way to a newcomer as live ones do, rather than keep it out for as long
// as their peers send.
TEST_F(SocketsTest, SocketsEndedWhileTheirPeersSendGiveWayToAnotherAddress) {
    const std::string tooLong = maskedHead(0x82, relay::RelayOptions{}.maxBuffered + 1'048'576);
    // As many places as the others have, twice and five times as many.
    for (size_t count : {places, 2 * places, 5 * places}) {
        SCOPED_TRACE(std::to_string(count) + " places");
        relay::RelayOptions options;
        options.maxHeld = 4 * count * relay::Holdings::socketCost;
        // One address binds them all.
        options.bindingBurst = count + 1;
        startRelay(options);
        clients.clear();
        std::atomic<bool> done = false;
        std::vector<std::future<void>> senders;
        for (size_t i = 0; i < count; ++i) {
            ASSERT_EQ(listen("ended" + std::to_string(i), "127.0.0.50"), 101) << i;
            RawClient& c = *clients.back();
            ASSERT_TRUE(c.writeRaw(tooLong));
            // The relay's close frame: the socket is ended, no longer live.
            pollfd closeCame{c.ws.next_layer().native_handle(), POLLIN, 0};
            ASSERT_EQ(::poll(&closeCame, 1, 30'000), 1) << i;
            // Sends on until the newcomer is in.
            senders.push_back(std::async(std::launch::async, [&c, &done] {
                while (!done && c.writeRaw(std::string(4096, 's'))) {
                }
            }));
        }
        // Well before their peers stop sending.
        EXPECT_TRUE(
            waitUntil([&] { return listen("newcomer", "127.0.0.51") == 101; }, std::chrono::seconds(20)));
        done = true;
        for (auto& c : clients) {
            ::shutdown(c->ws.next_layer().native_handle(), SHUT_RDWR);
        }
        for (auto& sender : senders) {
            sender.wait();
        }
    }
}

} // namespace
