// Large reads of all sockets share a budget per turn of the relay's loop: those past it read in the
// next turn, oldest first, so that a wake-up of many held sockets is spread over turns and small
// reads (a bystander's message) never wait.
#include "tools/welmo-relay/Holdings.hpp"

#include <gtest/gtest.h>

using namespace welmo;

namespace {

constexpr size_t MiB = 1'048'576;
constexpr size_t piece = 512 * 1024;

struct TurnsTest : ::testing::Test {
    std::vector<std::function<void()>> posted;
    relay::Holdings holdings{16 * MiB, 64 * MiB, 256 * MiB,
                             [this](std::function<void()> f) { posted.push_back(std::move(f)); }, 2 * MiB};

    // Runs what was posted until now: the end of this turn.
    void endTurn() {
        auto now = std::exchange(posted, {});
        for (auto& f : now) {
            f();
        }
    }
};

TEST_F(TurnsTest, ReadsPastATurnsBudgetWaitForTheNextInTheOrderTheyAsked) {
    std::vector<int> order;
    // Twelve sockets with a piece ready each: four fit the turn.
    for (int i = 0; i < 12; ++i) {
        if (holdings.takeTurn(piece)) {
            order.push_back(i);
        } else {
            holdings.nextTurn([&, i] {
                if (holdings.takeTurn(piece)) {
                    order.push_back(i);
                }
            });
        }
    }
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
    // Small reads go on in a spent turn.
    EXPECT_TRUE(holdings.takeTurn(relay::Holdings::smallRead));

    endTurn();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    endTurn();
    EXPECT_EQ(order.size(), 12u);
    EXPECT_EQ(order.back(), 11);
    EXPECT_EQ(holdings.mostInOneTurn(), 2 * MiB);
    endTurn();
    EXPECT_TRUE(posted.empty()) << "nothing waits, yet turns go on being posted";
}

TEST_F(TurnsTest, AReadLargerThanTheBudgetStillGoesAloneInItsTurn) {
    EXPECT_TRUE(holdings.takeTurn(4 * MiB));
    EXPECT_FALSE(holdings.takeTurn(piece));
    endTurn();
    EXPECT_TRUE(holdings.takeTurn(piece));
}

TEST_F(TurnsTest, ATurnPostedForHoldingsThatAreGoneDoesNothing) {
    std::vector<std::function<void()>> later;
    {
        relay::Holdings gone(
            MiB, MiB, MiB, [&](std::function<void()> f) { later.push_back(std::move(f)); }, MiB);
        gone.takeTurn(piece);
        gone.takeTurn(piece);
        EXPECT_FALSE(gone.takeTurn(piece));
        gone.nextTurn([] { FAIL() << "woken after its holdings went"; });
    }
    for (auto& f : later) {
        f();
    }
}

} // namespace
