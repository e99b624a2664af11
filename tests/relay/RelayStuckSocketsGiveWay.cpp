// A full relay that must make room for a pair holding nothing ends a socket that is stuck, not the
// one of whichever address holds most: a flood spread evenly over many addresses, its bytes never
// taken, leaves each address holding a little less than one honest pair moving a large message.
#include "tools/welmo-relay/Holdings.hpp"

#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

using namespace welmo;

namespace {

constexpr size_t MiB = 1'048'576;
using Clock = std::chrono::steady_clock;

struct Socket {
    std::string source;
    size_t number = 0;
    // Empty while its pair holds nothing.
    std::optional<Clock::time_point> stuckSince;
};

class StuckTest : public ::testing::TestWithParam<size_t> {
  protected:
    relay::Holdings holdings{16 * MiB, 64 * MiB, 64 * MiB, [](std::function<void()>) {}};
    std::vector<Socket> sockets;
    std::vector<size_t> ended;
    std::vector<relay::Holdings::Why> why;
    // What each source holds beyond its sockets' keeping.
    std::map<std::string, size_t> held;

    size_t open(const std::string& source, std::optional<Clock::time_point> stuckSince) {
        size_t index = sockets.size();
        size_t n = holdings.opened(source);
        sockets.push_back({source, n, stuckSince});
        holdings.endable(
            source, n,
            [this, index](relay::Holdings::Why w) {
                ended.push_back(index);
                why.push_back(w);
                // Ending it frees what its address held for it.
                auto& s = sockets[index];
                holdings.remove(s.source, held[s.source]);
                held[s.source] = 0;
                holdings.closed(s.source, s.number);
                return true;
            },
            [this, index] { return sockets[index].stuckSince; });
        return index;
    }

    void hold(const std::string& source, size_t bytes) {
        holdings.add(source, bytes);
        held[source] += bytes;
    }
};

TEST_P(StuckTest, APairMovingALargeMessageOutlastsAFloodSpreadOverManyAddresses) {
    const size_t addresses = GetParam();
    const auto now = Clock::now();
    // What reads may fill: the whole but what the sockets may keep.
    const size_t readLimit = 64 * MiB - holdings.maxSockets() * relay::Holdings::socketCost;
    const size_t each = readLimit / (addresses + 1) + 1;

    // Each flood address: a Mac listening (holding nothing) and a device whose stream never reads,
    // its bytes standing since it came, the first the longest.
    for (size_t a = 0; a < addresses; ++a) {
        std::string from = "10.6." + std::to_string(a / 250) + "." + std::to_string(a % 250 + 1);
        auto since = now - std::chrono::seconds(60) + std::chrono::milliseconds(a);
        open(from, std::nullopt);
        open(from, since);
        open(from, since);
        hold(from, each);
    }
    // The honest pair, older than the flood, moves its large message: each side made progress just
    // now. Its address holds a little more than any of the flood's.
    const std::string honest = "192.0.2.1";
    size_t listener = open(honest, std::nullopt);
    size_t device = open(honest, now);
    size_t stream = open(honest, now);
    hold(honest, each + 4 * relay::Holdings::minRoom);

    // A newcomer's pair, holding nothing, finds no room.
    const std::string newcomer = "192.0.2.99";
    open(newcomer, std::nullopt);
    ASSERT_TRUE(holdings.over(newcomer, true)) << "the flood never filled the relay";

    // Room is made, a stuck socket at a time, until the newcomer reads.
    for (int tries = 0; holdings.over(newcomer, true) && tries < 8; ++tries) {
        ASSERT_TRUE(holdings.makeRoom(newcomer)) << "no room made after " << tries;
    }
    EXPECT_FALSE(holdings.over(newcomer, true)) << "the newcomer still finds no room";
    ASSERT_FALSE(ended.empty());
    for (size_t i : ended) {
        EXPECT_NE(i, device) << "the moving pair's device was ended";
        EXPECT_NE(i, stream) << "the moving pair's stream was ended";
        EXPECT_NE(i, listener) << "the honest Mac's listen socket was ended";
        EXPECT_TRUE(sockets[i].stuckSince) << sockets[i].source << ": a socket holding nothing was ended";
    }
    // The one stuck longest went first, and each was told it gave way as stuck.
    EXPECT_EQ(sockets[ended.front()].source, "10.6.0.1");
    EXPECT_EQ(why, std::vector<relay::Holdings::Why>(ended.size(), relay::Holdings::Why::stuckLongest));
}

// As many flood addresses as the relay meets, and two and five times as many.
INSTANTIATE_TEST_SUITE_P(Addresses, StuckTest, ::testing::Values(100, 200, 500),
                         [](const auto& info) { return std::to_string(info.param); });

// Nothing stuck: a full relay still makes room from the address holding most, its newest socket.
TEST(StuckSockets, WithNoneStuckTheNewestOfTheAddressHoldingMostGivesWay) {
    relay::Holdings holdings{16 * MiB, 64 * MiB, 64 * MiB, [](std::function<void()>) {}};
    std::vector<std::string> ended;
    std::vector<relay::Holdings::Why> why;
    auto open = [&](const std::string& source, std::optional<Clock::time_point> since) {
        size_t n = holdings.opened(source);
        holdings.endable(
            source, n,
            [&, source, n](relay::Holdings::Why w) {
                ended.push_back(source + "#" + std::to_string(n));
                why.push_back(w);
                return true;
            },
            [since] { return since; });
        return source + "#" + std::to_string(n);
    };
    const size_t readLimit = 64 * MiB - holdings.maxSockets() * relay::Holdings::socketCost;
    open("10.0.0.1", std::nullopt);
    holdings.add("10.0.0.1", readLimit / 2);
    open("10.0.0.2", std::nullopt);
    std::string newest = open("10.0.0.2", std::nullopt);
    holdings.add("10.0.0.2", readLimit / 2 + MiB);
    open("10.0.0.3", std::nullopt);
    ASSERT_TRUE(holdings.makeRoom("10.0.0.3"));
    EXPECT_EQ(ended, std::vector<std::string>{newest});
    EXPECT_EQ(why, std::vector<relay::Holdings::Why>{relay::Holdings::Why::mostHeld});
}

} // namespace
