// The application's main queue for the fan controller: work from any thread, delays and repeating
// timers all run on the event loop's thread, and a timer stops once its handle is gone.

#include "Tovik_Welmo/shell/ui/QtScheduler.hpp"
#include "tests/ui/QtApp.hpp"

#include <QThread>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

using namespace welmo;
using namespace std::chrono_literals;

TEST(QtScheduler, WorkFromAnyThreadRunsOnTheLoopsThread) {
    test_ui::app();
    QObject context;
    QtScheduler scheduler(&context);
    std::atomic<int> ran{0};
    std::atomic<bool> onLoopThread{true};
    QThread* loopThread = QThread::currentThread();
    auto check = [&] {
        onLoopThread = onLoopThread && QThread::currentThread() == loopThread;
        ++ran;
    };
    std::thread([&] {
        scheduler.post(check);
        scheduler.after(30ms, check);
    }).join();
    scheduler.after(0ms, check);
    EXPECT_EQ(ran, 0); // nothing runs before the loop turns
    EXPECT_TRUE(test_ui::waitFor([&] { return ran == 3; }));
    EXPECT_TRUE(onLoopThread);
}

TEST(QtScheduler, ATimerRepeatsUntilItsHandleGoes) {
    test_ui::app();
    QObject context;
    QtScheduler scheduler(&context);
    int ticks = 0;
    auto timer = scheduler.every(10ms, [&] { ++ticks; });
    ASSERT_TRUE(test_ui::waitFor([&] { return ticks >= 3; }));
    timer.reset();
    int stopped = ticks;
    test_ui::waitFor([] { return false; }, 60);
    EXPECT_EQ(ticks, stopped);

    auto cancelled = scheduler.every(10ms, [&] { ++ticks; });
    cancelled->cancel();
    test_ui::waitFor([] { return false; }, 60);
    EXPECT_EQ(ticks, stopped);
}
