// Large reads of all sockets share a budget per turn of the relay's loop: those past it read in the
// next turn, oldest first, so that a wake-up of many held sockets is spread over turns and small
// reads (a bystander's message) never wait.
#include "tools/welmo-relay/Holdings.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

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

// Thousands of sockets waiting for their turn, as when a flood's sockets end together: once a read
// finds the turn spent, the rest are not each looked at and sent back in the same turn (that alone
// took milliseconds with a few thousand waiting), and the one sent back keeps its place.
TEST_F(TurnsTest, ASpentTurnLooksAtNoMoreWaitingSocketsThanItsBudgetLetsRead) {
    // Each wants more than a quarter of the budget: three fit a turn, the fourth finds it spent.
    constexpr size_t wants = 600 * 1024;
    for (size_t waiting : {1'000u, 2'000u, 5'000u}) {
        SCOPED_TRACE(waiting);
        std::vector<size_t> order;
        size_t looked = 0;
        std::function<void(size_t)> ask = [&](size_t i) {
            holdings.nextTurn([&, i] {
                ++looked;
                if (holdings.takeTurn(wants)) {
                    order.push_back(i);
                } else {
                    ask(i);
                }
            });
        };
        for (size_t i = 0; i < waiting; ++i) {
            ask(i);
        }
        size_t turns = 0;
        while (!posted.empty()) {
            looked = 0;
            endTurn();
            ++turns;
            ASSERT_LE(looked, 4u) << "turn " << turns;
        }
        ASSERT_EQ(order.size(), waiting);
        for (size_t i = 0; i < waiting; ++i) {
            ASSERT_EQ(order[i], i) << "out of the order they asked in";
        }
    }
}

// The socket whose turn it is may itself end another (its partner), which then waits for a turn:
// that newcomer asks behind those already waiting, whoever spent the turn.
TEST_F(TurnsTest, ASocketAskingDuringAnothersTurnWaitsBehindThoseAlreadyWaiting) {
    std::vector<std::string> order;
    std::function<void(std::string, size_t)> ask = [&](std::string name, size_t bytes) {
        holdings.nextTurn([&, name, bytes] {
            if (!holdings.takeTurn(bytes, true)) {
                ask(name, bytes);
                return;
            }
            order.push_back(name);
            if (name == "first") {
                // Its partner ends now, in a turn this one has spent.
                ask("partner", piece);
            }
        });
    };
    // Spends this turn, so that those below wait for the next.
    while (holdings.takeTurn(piece)) {
    }
    // Larger than the budget: goes alone, first in its turn.
    ask("first", 4 * MiB);
    for (std::string name : {"second", "third"}) {
        ask(name, piece);
    }
    for (int turn = 0; turn < 4 && !posted.empty(); ++turn) {
        endTurn();
    }
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "third", "partner"}));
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
