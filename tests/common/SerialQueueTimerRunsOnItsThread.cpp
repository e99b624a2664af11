#include "core/common/Executor.hpp"

#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <pthread.h>
#include <string>

using namespace welmo;
using namespace std::chrono_literals;

namespace {

// Counts runs and lets a test wait, with a generous deadline, for a count to be reached.
struct Runs {
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
    std::string thread;

    void run() {
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        std::lock_guard lock(mutex);
        ++count;
        thread = name;
        changed.notify_all();
    }
    bool reach(int wanted) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 30s, [&] { return count >= wanted; });
    }
    int now() {
        std::lock_guard lock(mutex);
        return count;
    }
};

} // namespace

TEST(SerialQueueTimer, RunsAgainAndAgainOnTheQueuesThreadBetweenPostedWork) {
    Runs runs;
    Runs posted;
    SerialQueue queue("welmo.test-q");
    queue.every(5ms, [&] { runs.run(); });
    queue.post([&] { posted.run(); });
    ASSERT_TRUE(runs.reach(3));
    EXPECT_EQ(runs.thread, "welmo.test-q");
    ASSERT_TRUE(posted.reach(1));
}

TEST(SerialQueueTimer, TheQueueGoesAtOnceWhileItsTimerWaits) {
    // An hour's wait is outstanding work: without cancelling it the destructor would wait for it.
    Runs runs;
    const auto start = std::chrono::steady_clock::now();
    {
        SerialQueue queue("welmo.test-q");
        queue.every(1h, [&] { runs.run(); });
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10min);
    EXPECT_EQ(runs.now(), 0);
}

TEST(SerialQueueTimer, ASecondTimerReplacesTheFirst) {
    Runs first;
    Runs second;
    SerialQueue queue("welmo.test-q");
    queue.every(5ms, [&] { first.run(); });
    ASSERT_TRUE(first.reach(1));
    queue.every(5ms, [&] { second.run(); });
    // The replacement ran on the queue before the second timer's first run.
    ASSERT_TRUE(second.reach(1));
    const int firstAtReplace = first.now();
    ASSERT_TRUE(second.reach(4));
    EXPECT_EQ(first.now(), firstAtReplace);
}
