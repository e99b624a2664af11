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
// a thread starts in its place then, for the work that waited as for work posted later, and not
// before; the stuck one is never given up on.
TEST(DetailsQueue, GrowsPastTheWidthOnlyForStuckItems) {
    DetailsQueue queue("test", 2, 30s, 1s);
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<int> stuck{0};
    const auto began = std::chrono::steady_clock::now();
    for (int i = 0; i < 2; ++i) {
        queue.post([&, released] {
            ++stuck;
            released.wait();
        });
    }
    ASSERT_TRUE(eventually([&] { return stuck.load() == 2; }));
    EXPECT_EQ(queue.threadCount(), 2);

    // Both busy, neither stuck yet: the item waits until they are, with nothing posted after it.
    std::atomic<int> quick{0};
    std::atomic<std::chrono::steady_clock::duration> ranAfter{};
    queue.post([&] {
        ranAfter = std::chrono::steady_clock::now() - began;
        ++quick;
    });
    EXPECT_EQ(queue.threadCount(), 2);
    ASSERT_TRUE(eventually([&] { return quick.load() == 1; }));
    EXPECT_GE(ranAfter.load(), 1s);
    EXPECT_EQ(queue.threadCount(), 3);

    // Room again, for work posted later, without growing past the stuck threads and the width.
    for (int i = 0; i < 20; ++i) {
        queue.post([&] { ++quick; });
    }
    ASSERT_TRUE(eventually([&] { return quick.load() == 21; }));
    EXPECT_LE(queue.threadCount(), 4);
    release.set_value();
}

// One thread wide: work behind an item that gets stuck still runs, and many items never take
// more than the one thread while none is stuck.
TEST(DetailsQueue, OneThreadWideStillServesWhatWaitsBehindAStuckItem) {
    DetailsQueue queue("test", 1, 30s, 200ms);
    std::promise<void> release;
    auto released = release.get_future().share();
    queue.post([released] { released.wait(); });
    std::atomic<int> done{0};
    for (int i = 0; i < 30; ++i) {
        queue.post([&] { ++done; });
    }
    ASSERT_TRUE(eventually([&] { return done.load() == 30; }));
    EXPECT_EQ(queue.threadCount(), 2);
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
