// One IPv6 /48 cannot hold the whole through its many /64s, and a whole at its bound holds back
// only its largest holders: a pair holding a little goes on beside them, and one holding nothing
// goes on even once the others together have filled what they may.
#include "tools/welmo-relay/Holdings.hpp"

#include <gtest/gtest.h>

using namespace welmo;

namespace {

constexpr size_t MiB = 1'048'576;

std::string slash64(int network, int subnet) {
    return "2001:db8:" + std::to_string(network) + ":" + std::to_string(subnet) + "::/64";
}

struct HoldingsTest : ::testing::Test {
    std::vector<std::function<void()>> posted;
    relay::Holdings holdings{16 * MiB, 64 * MiB, 256 * MiB,
                             [this](std::function<void()> f) { posted.push_back(std::move(f)); }};
};

TEST_F(HoldingsTest, TheSlash64sOfOneSlash48ShareItsBound) {
    // Sixteen /64s of one /48, each below its own bound: the /48's bound stops them all.
    for (int i = 0; i < 16; ++i) {
        holdings.add(slash64(1, i), 4 * MiB);
    }
    EXPECT_EQ(holdings.ofWide("2001:db8:1::/48"), 64 * MiB);
    EXPECT_TRUE(holdings.over(slash64(1, 0)));
    EXPECT_TRUE(holdings.over(slash64(1, 99)));
    // Another /48 and an IPv4 address go on.
    EXPECT_FALSE(holdings.over(slash64(2, 0)));
    EXPECT_FALSE(holdings.over("192.0.2.1"));

    // Held back until the /48 holds half.
    bool woken = false;
    holdings.wait(slash64(1, 3), [&] { woken = true; });
    for (int i = 0; i < 7; ++i) {
        holdings.remove(slash64(1, i), 4 * MiB);
    }
    EXPECT_TRUE(posted.empty());
    holdings.remove(slash64(1, 7), 4 * MiB);
    ASSERT_EQ(posted.size(), 1u);
    posted[0]();
    EXPECT_TRUE(woken);
}

TEST_F(HoldingsTest, AFullWholeHoldsBackOnlyItsLargestHolders) {
    relay::Holdings whole(16 * MiB, 1024 * MiB, 64 * MiB,
                          [this](std::function<void()> f) { posted.push_back(std::move(f)); });
    // Four /48s fill the whole past the mark where its largest holders stop, each within its bounds;
    // a pair of another address holds 2 MiB.
    for (int n = 1; n <= 4; ++n) {
        for (int i = 0; i < 4; ++i) {
            whole.add(slash64(n, i), MiB + 768 * 1024);
        }
    }
    whole.add("192.0.2.1", 2 * MiB);
    whole.add(slash64(1, 0), 2 * MiB);
    ASSERT_GE(whole.total(), 32 * MiB);
    EXPECT_TRUE(whole.over(slash64(1, 1)));
    EXPECT_TRUE(whole.over(slash64(4, 3)));
    EXPECT_FALSE(whole.over("192.0.2.1"));

    // Once the whole has room, those held back for it read again.
    bool woken = false;
    whole.wait(slash64(2, 0), [&] { woken = true; });
    whole.remove(slash64(1, 0), 4 * MiB);
    for (auto& f : posted) {
        f();
    }
    EXPECT_TRUE(woken);
}

// Addresses that come one after another each stay below a third of an even share while the share
// shrinks: together they would fill the whole. They stop at the holders' mark; the rest is for
// sockets whose pairs hold nothing, and sockets opened late take nothing from it.
TEST_F(HoldingsTest, HoldersTogetherLeaveTheLastOfTheWholeToPairsThatHoldNothing) {
    relay::Holdings whole(16 * MiB, 1024 * MiB, 64 * MiB, [](auto) {});
    auto address = [](int a) { return "10.0." + std::to_string(a / 250) + "." + std::to_string(a % 250); };
    for (int a = 0; a < 200; ++a) {
        whole.opened(address(a));
        // As the relay's sockets read: what `room` allows, while the source is not over.
        while (!whole.over(address(a))) {
            whole.add(address(a), whole.room(address(a)));
        }
    }
    EXPECT_GE(whole.total(), 32 * MiB) << "the addresses never came near the bound";
    EXPECT_TRUE(whole.over("192.0.2.9"));
    EXPECT_FALSE(whole.over("192.0.2.9", true));
    EXPECT_TRUE(whole.over(address(199)));
    EXPECT_FALSE(whole.over(address(199), true));
    EXPECT_GE(whole.room("192.0.2.9", true), relay::Holdings::minRoom);

    for (int i = 0; i < 1000; ++i) {
        whole.opened("192.0.2." + std::to_string(i % 200));
    }
    EXPECT_LE(whole.total(), 64 * MiB);
    EXPECT_FALSE(whole.over("192.0.2.9", true));
}

TEST_F(HoldingsTest, SocketsAreCountedPerSlash48) {
    std::vector<size_t> numbers;
    for (int i = 0; i < 3; ++i) {
        numbers.push_back(holdings.opened(slash64(1, i)));
    }
    holdings.opened("192.0.2.1");
    EXPECT_EQ(holdings.socketsOfWide("2001:db8:1::/48"), 3u);
    EXPECT_EQ(holdings.sockets(slash64(1, 1)), 1u);
    holdings.closed(slash64(1, 1), numbers[1]);
    EXPECT_EQ(holdings.socketsOfWide("2001:db8:1::/48"), 2u);
    EXPECT_EQ(holdings.socketsOfWide(""), 0u);
}

TEST_F(HoldingsTest, AFullRelayCountsSocketsPerSlash48ToMakeRoom) {
    // Room for six sockets; one /48's /64s hold one each in four of them.
    relay::Holdings few(16 * MiB, 64 * MiB, 4 * 6 * relay::Holdings::socketCost, [](auto) {});
    std::vector<std::pair<std::string, size_t>> ended;
    auto open = [&](const std::string& source) {
        size_t n = few.opened(source);
        few.endable(source, n, [&ended, source, n](relay::Holdings::Why) {
            ended.emplace_back(source, n);
            return true;
        });
        return n;
    };
    for (int i = 0; i < 4; ++i) {
        open(slash64(1, i));
    }
    open("192.0.2.1");
    size_t newest = open(slash64(2, 0));
    ASSERT_EQ(few.maxSockets(), 6u);

    // Another address gets in by ending the newest of the /48 holding most, not of another.
    EXPECT_TRUE(few.admit("192.0.2.2"));
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].first, slash64(1, 3));
    EXPECT_NE(ended[0].second, newest);
    few.closed(ended[0].first, ended[0].second);
    open("192.0.2.2");

    // A /64 of that /48 is refused: its /48 holds most.
    EXPECT_FALSE(few.admit(slash64(1, 9)));
    EXPECT_EQ(ended.size(), 1u);
}

} // namespace
