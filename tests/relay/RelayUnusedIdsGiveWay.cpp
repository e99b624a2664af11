// Ids bound from many addresses cannot keep the table full: an id never proven a Mac's (no device
// reached the Mac through it, and its Mac never came back to listen) is forgotten after a day and
// gives way to a new Mac when the table is full, while proven ids keep their places.
#include "RawClient.hpp"
#include "Relay.hpp"
#include "tools/welmo-relay/Sources.hpp"

#include <gtest/gtest.h>

using namespace welmo;
using namespace welmo::testing;

namespace {

struct UnusedIdsTest : RelayTest {
    relay::RelayStats stats() {
        return relayLoop.run([&] { return server->stats(); });
    }

    // A listen from `from` that binds (or opens) the id, then goes: the upgrade's answer.
    int bind(const std::string& macID, const std::string& token, const std::string& from) {
        RawClient c;
        return c.open(server->port(), WelmoRelayURL::listen(macID, token), from);
    }

    // A Mac on `macID` reached by a device: the id is proven the Mac's.
    void reach(const std::string& macID, const std::string& token, const std::string& from) {
        RawClient listener, device, stream;
        uint16_t port = server->port();
        ASSERT_EQ(listener.open(port, WelmoRelayURL::listen(macID, token), from), 101);
        ASSERT_EQ(device.open(port, WelmoRelayURL::connect(macID), from), 101);
        auto announcement = listener.read();
        ASSERT_TRUE(announcement);
        auto streamID = WelmoRelayURL::announcedStream(*announcement);
        ASSERT_TRUE(streamID);
        ASSERT_EQ(stream.open(port, WelmoRelayURL::stream(macID, *streamID, token), from), 101);
        ASSERT_TRUE(device.write("hello"));
        EXPECT_EQ(stream.read(), "hello");
    }
};

TEST_F(UnusedIdsTest, ANewMacStillBindsAfterManyAddressesTriedToFillTheTable) {
    relay::RelayOptions options;
    options.maxBindings = 40;
    options.bindingBurst = 3;
    options.bindingEvery = std::chrono::hours(1);
    startRelay(options);
    reach("real-mac", "tok-real", "127.0.5.1");

    // 1,000 addresses, three ids each: 75 times the table.
    for (int a = 0; a < 1000; ++a) {
        std::string from = "127.0." + std::to_string(10 + a / 250) + "." + std::to_string(1 + a % 250);
        for (int i = 0; i < 3; ++i) {
            bind("filler-" + std::to_string(a) + "-" + std::to_string(i), "tok", from);
        }
    }
    EXPECT_EQ(stats().bindings, options.maxBindings);
    EXPECT_EQ(bind("new-mac", "tok-new", "127.0.6.1"), 101);
    // The proven id kept its place and its owner.
    EXPECT_EQ(bind("real-mac", "tok-squatter", "127.0.6.2"), 401);
    EXPECT_EQ(bind("real-mac", "tok-real", "127.0.5.1"), 101);
}

TEST_F(UnusedIdsTest, ATableFullOfListeningMacsTakesNoMore) {
    relay::RelayOptions options;
    options.maxBindings = 3;
    startRelay(options);
    RawClient macs[3];
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(macs[i].open(server->port(), WelmoRelayURL::listen("mac" + std::to_string(i), "tok"),
                               "127.0.7." + std::to_string(i + 1)),
                  101);
    }
    EXPECT_EQ(bind("one-more", "tok", "127.0.7.9"), 503);
    EXPECT_EQ(stats().bindings, 3u);
}

TEST_F(UnusedIdsTest, AnUnusedIdIsForgottenAfterADayAndAProvenOneIsKept) {
    std::atomic<int> hoursLater{0};
    relay::RelayOptions options;
    options.sweepEvery = std::chrono::milliseconds(20);
    options.clock = [&] { return std::chrono::system_clock::now() + std::chrono::hours(hoursLater.load()); };
    startRelay(options);
    ASSERT_EQ(bind("unused", "tok-a", "127.0.0.1"), 101);
    ASSERT_EQ(bind("came-back", "tok-b", "127.0.0.1"), 101);
    reach("reached", "tok-c", "127.0.0.1");
    // Listening again at once proves nothing; an hour later it does.
    ASSERT_EQ(bind("came-back", "tok-b", "127.0.0.1"), 101);
    hoursLater = 2;
    ASSERT_EQ(bind("came-back", "tok-b", "127.0.0.1"), 101);

    hoursLater = 2 + 25;
    ASSERT_TRUE(waitUntil([&] { return stats().bindings == 2; }));
    EXPECT_EQ(bind("unused", "tok-other", "127.0.0.2"), 101);
    EXPECT_EQ(bind("came-back", "tok-other", "127.0.0.2"), 401);
    EXPECT_EQ(bind("reached", "tok-other", "127.0.0.2"), 401);
}

TEST(BindingSources, AnIPv6SourceBelongsToItsSlash48) {
    struct Row {
        const char* source;
        const char* wide;
    };
    const Row rows[] = {
        {"2001:db8:1:2::/64", "2001:db8:1::/48"},
        {"2001:db8:1:ffff::/64", "2001:db8:1::/48"},
        {"0:0:0:0::/64", "0:0:0::/48"},
        {"127.0.0.1", ""},
        {"10.1.2.3", ""},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(relay::wideSourceOf(row.source), row.wide) << row.source;
    }
}

} // namespace
