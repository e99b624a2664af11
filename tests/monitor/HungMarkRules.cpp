/*
 * Checks the HungMarks rules and the shared DetailsQueue. Marks map a key to a name and a date.
 * current keeps file marks for keys passed in that are not too old. stuck keeps in-flight marks at
 * least five seconds old, and hung joins them with current. mustWrite then decides whether the
 * hung marks go to the file. A last test posts work behind a blocked item on the shared queue.
 */
#include "core/monitor/DetailsQueue.hpp"
#include "core/monitor/HungMarks.hpp"

#include <atomic>
#include <future>
#include <gtest/gtest.h>

using namespace welmo;

namespace {

// A fixed now keeps every age exact.
const welmo::Date kNow = *welmo::parseISO8601("2026-12-12T13:00:00Z");

welmo::Date ago(int seconds) {
    return kNow - std::chrono::seconds(seconds);
}

} // namespace

TEST(HungMarkRules, StuckQueryOlderThanTheMarkAgeIsWrittenOnEveryRead) {
    // A query stuck for 1900 s: its file mark is too old to count as current, but the query is
    // stuck, so the key sets differ and each read writes.
    HungMarks::Marks file{{"7:1", {"fsck", ago(1900)}}};
    // At 1900 s the file mark is too old to stay current, though its key is passed in.
    auto current = HungMarks::current(file, {"7:1"}, kNow);
    EXPECT_TRUE(current.empty());
    HungMarks::Marks inFlight{{"7:1", {"fsck", ago(1900)}}};
    auto stuck = HungMarks::stuck(inFlight, kNow);
    auto hung = HungMarks::hung(current, {}, stuck);
    EXPECT_EQ(hung, inFlight);
    // The file's current marks differ from the hung ones, so a write is due even one second after
    // the last.
    EXPECT_TRUE(HungMarks::mustWrite(current, hung, true, kNow, ago(1)));
}

TEST(HungMarkRules, StuckOnlyFromFiveSecondsAndRewritesAtMostOncePerMinute) {
    HungMarks::Marks inFlight{{"1:1", {"a", ago(4)}}, {"2:2", {"b", ago(5)}}};
    auto stuck = HungMarks::stuck(inFlight, kNow);
    // 4 seconds in flight is not stuck; 5 is.
    EXPECT_EQ(stuck.size(), 1u);
    EXPECT_TRUE(stuck.count("2:2"));

    HungMarks::Marks same{{"2:2", {"b", ago(5)}}};
    // With equal sets and the third argument true, a rewrite is due only after more than 60
    // seconds; with it false, never, however long.
    EXPECT_FALSE(HungMarks::mustWrite(same, same, true, kNow, ago(60)));
    EXPECT_TRUE(HungMarks::mustWrite(same, same, true, kNow, ago(61)));
    EXPECT_FALSE(HungMarks::mustWrite(same, same, false, kNow, ago(6000)));
    EXPECT_FALSE(HungMarks::mustWrite({}, {}, false, kNow, welmo::Date{}));
    // Sets that differ are written at once.
    EXPECT_TRUE(HungMarks::mustWrite(same, {}, false, kNow, ago(1)));
}

TEST(HungMarkRules, SkipHoldsRunningQueriesAndFreshMarks) {
    HungMarks::Marks current{{"1:1", {"a", ago(100)}}, {"2:2", {"b", ago(500)}}};
    // With false, both current marks and the running key are skipped; with true, the 500 s mark
    // drops out and the 100 s one stays.
    EXPECT_EQ(HungMarks::skip(current, {"3:3"}, kNow, false), (std::set<std::string>{"1:1", "2:2", "3:3"}));
    EXPECT_EQ(HungMarks::skip(current, {"3:3"}, kNow, true), (std::set<std::string>{"1:1", "3:3"}));
    // A mark dated after now never holds.
    HungMarks::Marks file{{"4:4", {"d", kNow + std::chrono::seconds(1)}}, {"5:5", {"e", kNow}}};
    // The mark one second in the future is dropped; the one dated exactly now counts.
    EXPECT_EQ(HungMarks::current(file, {"4:4", "5:5"}, kNow).size(), 1u);
}

TEST(DetailsQueueGrows, WorkBehindAStuckItemStillRuns) {
    auto& queue = welmo::DetailsQueue::shared();
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<bool> started{false};
    // Holds its thread until released.
    queue.post([&started, released] {
        started = true;
        released.wait();
    });
    std::promise<void> ran;
    auto done = ran.get_future();
    queue.post([&ran] { ran.set_value(); });
    // The second item runs within ten seconds though the first has not returned, so a second
    // thread took it.
    EXPECT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_GE(queue.threadCount(), 2);
    // Lets the held item return.
    release.set_value();
}
