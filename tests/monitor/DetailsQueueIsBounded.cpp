#include "core/monitor/DetailsQueue.hpp"

#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <thread>

using namespace welmo;
using namespace std::chrono_literals;

namespace {

bool eventually(const std::function<bool()>& condition) {
    for (int i = 0; i < 500 && !condition(); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    return condition();
}

} // namespace

// Ten samples' worth of chunks, posted at once and again and again: never more threads than the
// width, however much work waits.
TEST(DetailsQueue, ManyItemsRunOnNoMoreThreadsThanTheWidth) {
    DetailsQueue queue("test", 3, 30s, 10s);
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    std::atomic<int> done{0};
    constexpr int kItems = 120;
    for (int i = 0; i < kItems; ++i) {
        queue.post([&] {
            int now = ++running;
            for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
            }
            std::this_thread::sleep_for(1ms);
            --running;
            ++done;
        });
        EXPECT_LE(queue.threadCount(), 3);
    }
    ASSERT_TRUE(eventually([&] { return done.load() == kItems; }));
    EXPECT_LE(most.load(), 3);
    EXPECT_LE(queue.threadCount(), 3);
}

// A thread held by a stuck item stops counting once it has been on it longer than an item takes:
// the next post starts one in its place, and only then; the stuck one is never given up on.
TEST(DetailsQueue, GrowsPastTheWidthOnlyForStuckItems) {
    DetailsQueue queue("test", 2, 30s, 1s);
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<int> stuck{0};
    for (int i = 0; i < 2; ++i) {
        queue.post([&, released] {
            ++stuck;
            released.wait();
        });
    }
    ASSERT_TRUE(eventually([&] { return stuck.load() == 2; }));
    EXPECT_EQ(queue.threadCount(), 2);

    // Both busy, neither stuck yet: the item waits.
    std::atomic<int> quick{0};
    queue.post([&] { ++quick; });
    EXPECT_EQ(queue.threadCount(), 2);
    std::this_thread::sleep_for(1100ms);
    EXPECT_EQ(quick.load(), 0);

    // Both stuck now: the next post starts a thread, which takes what waited too.
    queue.post([&] { ++quick; });
    EXPECT_TRUE(eventually([&] { return quick.load() == 2; }));
    EXPECT_EQ(queue.threadCount(), 3);
    for (int i = 0; i < 20; ++i) {
        queue.post([&] { ++quick; });
    }
    ASSERT_TRUE(eventually([&] { return quick.load() == 22; }));
    EXPECT_LE(queue.threadCount(), 4);
    release.set_value();
}

TEST(DetailsQueue, IdleThreadsLeave) {
    DetailsQueue queue("test", 4, 100ms, 10s);
    std::atomic<int> done{0};
    for (int i = 0; i < 8; ++i) {
        queue.post([&] {
            std::this_thread::sleep_for(5ms);
            ++done;
        });
    }
    ASSERT_TRUE(eventually([&] { return done.load() == 8; }));
    EXPECT_GE(queue.threadCount(), 1);
    EXPECT_TRUE(eventually([&] { return queue.threadCount() == 0; }));
    // And come back for new work.
    std::promise<void> ran;
    auto again = ran.get_future();
    queue.post([&ran] { ran.set_value(); });
    EXPECT_EQ(again.wait_for(10s), std::future_status::ready);
}
