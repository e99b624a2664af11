// The shared workers that seal and open the pieces of large frames: several callers at once each get
// every piece of their own batch run exactly once, and only theirs; every job given to run later runs
// exactly once, beside the batches.

#include "RemoteCore/PieceWorkers.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

// Four threads each run 200 batches through runPieces at the same time. Every batch has its own
// counters and owner slots. A piece that runs twice, is skipped, or runs another caller's closure
// shows up as a count other than 1 or an owner other than c. The check only works because
// runPieces has returned by then.
TEST(PieceWorkers, EveryPieceRunsOnceForEachOfSeveralCallersAtOnce) {
    constexpr size_t callers = 4;
    constexpr size_t rounds = 200;
    std::vector<std::thread> threads;
    std::atomic<size_t> wrong{0};
    for (size_t c = 0; c < callers; ++c) {
        threads.emplace_back([c, &wrong] {
            for (size_t r = 0; r < rounds; ++r) {
                // Batch sizes cycle through 0..39 and differ from caller to caller. Caller 1 in
                // round 6 gets (42 + 1) % 40 = 3 pieces, and caller 0 in round 0 gets an empty
                // batch, so count 0 is exercised too.
                size_t count = (r * 7 + c) % 40;
                // std::atomic can be neither copied nor moved, so the vector is sized once by its
                // constructor and never resized.
                std::vector<std::atomic<int>> runs(count);
                std::vector<size_t> owner(count, 0);
                welmo::runPieces(count, [&](size_t k) {
                    runs[k].fetch_add(1);
                    // owner is not atomic: each slot is written only by piece k and read only
                    // after runPieces returns.
                    owner[k] = c;
                });
                for (size_t k = 0; k < count; ++k) {
                    if (runs[k].load() != 1 || owner[k] != c) {
                        wrong.fetch_add(1);
                    }
                }
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(wrong.load(), 0u);
}

TEST(PieceWorkers, EverySubmittedJobRunsOnceBesideBatches) {
    constexpr size_t submitters = 4;
    constexpr size_t jobs = 2'000;
    std::vector<std::atomic<int>> runs(submitters * jobs);
    std::mutex mutex;
    std::condition_variable allRan;
    // ran is guarded by mutex and counts finished jobs from every submitter; the wait below ends
    // when it reaches runs.size(), 8'000.
    size_t ran = 0;
    std::vector<std::thread> threads;
    for (size_t s = 0; s < submitters; ++s) {
        threads.emplace_back([&, s] {
            for (size_t j = 0; j < jobs; ++j) {
                // k = s * jobs + j gives each job a slot of its own; for example submitter 2, job
                // 5 gets 4'005, so no two jobs share a counter.
                welmo::submitPiece([&, k = s * jobs + j] {
                    runs[k].fetch_add(1);
                    std::lock_guard lock(mutex);
                    // Whichever worker finishes the last job wakes the wait at the end of the
                    // test.
                    if (++ran == runs.size()) {
                        allRan.notify_all();
                    }
                });
            }
        });
    }
    // Batches whose callers wait meanwhile still finish, each piece once.
    std::atomic<size_t> batchWrong{0};
    // A caller that runs 100 batches of 18 pieces while thousands of submitted jobs are queued, so
    // that batches and jobs share the workers.
    threads.emplace_back([&] {
        for (size_t r = 0; r < 100; ++r) {
            std::vector<std::atomic<int>> pieces(18);
            welmo::runPieces(pieces.size(), [&](size_t k) { pieces[k].fetch_add(1); });
            for (auto& p : pieces) {
                batchWrong += p.load() != 1;
            }
        }
    });
    // Joining shows only that every job was submitted, not that it ran, which is why the condition
    // wait follows.
    for (auto& t : threads) {
        t.join();
    }
    std::unique_lock lock(mutex);
    // The predicate covers a notification sent before the wait began and spurious wakeups. The 30
    // s bound turns a lost job into a failure instead of a hang.
    ASSERT_TRUE(allRan.wait_for(lock, std::chrono::seconds(30), [&] { return ran == runs.size(); }));
    lock.unlock();
    size_t wrong = 0;
    for (auto& r : runs) {
        wrong += r.load() != 1;
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(batchWrong.load(), 0u);
    // At least one worker must exist, or neither batches nor jobs could have run.
    EXPECT_GE(welmo::pieceWorkerCount(), 1u);
}
