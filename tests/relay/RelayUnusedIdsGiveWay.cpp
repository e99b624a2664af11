// Ids bound from many addresses cannot keep the table full: an id never proven a Mac's (no device
// of another address reached the Mac through it, and its Mac never came back to listen) is
// forgotten after a day; when the table is full, the address holding the most gives way to a new
// Mac, and an address holding few keeps its ids.
#include "RawClient.hpp"
#include "Relay.hpp"
#include "tools/welmo-relay/Bindings.hpp"
#include "tools/welmo-relay/Sources.hpp"

#include <atomic>
#include <gtest/gtest.h>
#include <memory>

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

    // A Mac on `macID` reached by a device from `deviceFrom`.
    void reach(const std::string& macID, const std::string& token, const std::string& from,
               const std::string& deviceFrom = "127.0.9.9") {
        RawClient listener, device, stream;
        uint16_t port = server->port();
        ASSERT_EQ(listener.open(port, WelmoRelayURL::listen(macID, token), from), 101);
        ASSERT_EQ(device.open(port, WelmoRelayURL::connect(macID), deviceFrom), 101);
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

TEST_F(UnusedIdsTest, FillersThatReachThemselvesNeitherFillTheTableNorEvictASleepingMac) {
    relay::RelayOptions options;
    options.maxBindings = 40;
    options.bindingBurst = 8;
    options.bindingEvery = std::chrono::hours(1);
    startRelay(options);
    // A new Mac that bound its id and went to sleep before any device came.
    ASSERT_EQ(bind("sleeping-mac", "tok-sleeper", "127.0.5.1"), 101);

    // Ten addresses, eight ids each (twice the table), each id reached from its own address.
    for (int a = 0; a < 10; ++a) {
        std::string from = "127.0.10." + std::to_string(1 + a);
        for (int i = 0; i < 8; ++i) {
            std::string id = "filler-" + std::to_string(a) + "-" + std::to_string(i);
            RawClient listener, device, stream;
            if (listener.open(server->port(), WelmoRelayURL::listen(id, "tok"), from) != 101 ||
                device.open(server->port(), WelmoRelayURL::connect(id), from) != 101) {
                continue;
            }
            auto streamID = WelmoRelayURL::announcedStream(listener.read().value_or(""));
            ASSERT_TRUE(streamID);
            ASSERT_EQ(stream.open(server->port(), WelmoRelayURL::stream(id, *streamID, "tok"), from), 101);
            ASSERT_TRUE(device.write("hello"));
            ASSERT_EQ(stream.read(), "hello");
        }
    }
    EXPECT_EQ(stats().bindings, options.maxBindings);
    EXPECT_EQ(bind("new-mac", "tok-new", "127.0.6.1"), 101);
    EXPECT_EQ(bind("sleeping-mac", "tok-squatter", "127.0.6.2"), 401);
    EXPECT_EQ(bind("sleeping-mac", "tok-sleeper", "127.0.5.1"), 101);
}

TEST_F(UnusedIdsTest, OneAddressAndOneSlash48HoldFewIdsAtOnce) {
    relay::RelayOptions options;
    options.maxBindingsPerSource = 4;
    options.maxBindingsPerWide = 6;
    options.bindingBurst = 100;
    options.bindingBurstPerWide = 100;
    startRelay(options);
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(bind("a" + std::to_string(i), "tok", "127.0.0.1"), 101);
    }
    EXPECT_EQ(bind("a4", "tok", "127.0.0.1"), 429);
    // Its own ids it still listens on.
    EXPECT_EQ(bind("a0", "tok", "127.0.0.1"), 101);
    EXPECT_EQ(bind("b0", "tok", "127.0.0.2"), 101);
}

TEST(BindingsFile, KeepsTheBindersSourceAndReadsFilesWithout) {
    platform::fake::TempDir dir;
    std::string file = dir.path() + "/relay-bindings.json";
    auto now = std::chrono::system_clock::now();
    {
        relay::Bindings b(file);
        b.setCapacity(2);
        b.bind("mac-a", "tok", now, "2001:db8:1:2::/64");
        b.bind("mac-b", "tok", now, "2001:db8:1:3::/64");
        auto text = b.snapshot();
        ASSERT_TRUE(text);
        ASSERT_FALSE(relay::Bindings::write(file, *text));
    }
    relay::Bindings again(file);
    EXPECT_EQ(again.sourceOf("mac-a"), "2001:db8:1:2::/64");
    EXPECT_EQ(again.heldBy("2001:db8:1:3::/64"), 1u);
    EXPECT_EQ(again.heldByWide("2001:db8:1::/48"), 2u);

    ASSERT_FALSE(relay::Bindings::write(
        file, R"({"version":1,"bindings":{"old-mac":{"token":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",)"
              R"("seen":"2026-01-01T00:00:00Z"}}})"));
    relay::Bindings old(file);
    EXPECT_EQ(old.size(), 1u);
    EXPECT_EQ(old.sourceOf("old-mac"), "");
    // An id of unknown source is never taken for a newcomer.
    EXPECT_FALSE(old.giveWay("127.0.0.1", [](const std::string&) { return false; }));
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
    // Held by the relay's clock too: it sweeps on after the test's body, until the relay stops.
    auto hoursLater = std::make_shared<std::atomic<int>>(0);
    relay::RelayOptions options;
    options.sweepEvery = std::chrono::milliseconds(20);
    options.clock = [hoursLater] {
        return std::chrono::system_clock::now() + std::chrono::hours(hoursLater->load());
    };
    startRelay(options);
    ASSERT_EQ(bind("unused", "tok-a", "127.0.0.1"), 101);
    ASSERT_EQ(bind("came-back", "tok-b", "127.0.0.1"), 101);
    reach("reached", "tok-c", "127.0.0.1");
    // Listening again at once proves nothing; an hour later it does.
    ASSERT_EQ(bind("came-back", "tok-b", "127.0.0.1"), 101);
    *hoursLater = 2;
    ASSERT_EQ(bind("came-back", "tok-b", "127.0.0.1"), 101);

    *hoursLater = 2 + 25;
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
