// The shared workers that seal the pieces of large frames: several callers at once each get every
// piece of their own batch run exactly once, and only theirs.

#include "RemoteCore/PieceWorkers.hpp"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

TEST(PieceWorkers, EveryPieceRunsOnceForEachOfSeveralCallersAtOnce) {
    constexpr size_t callers = 4;
    constexpr size_t rounds = 200;
    std::vector<std::thread> threads;
    std::atomic<size_t> wrong{0};
    for (size_t c = 0; c < callers; ++c) {
        threads.emplace_back([c, &wrong] {
            for (size_t r = 0; r < rounds; ++r) {
                size_t count = (r * 7 + c) % 40;
                std::vector<std::atomic<int>> runs(count);
                std::vector<size_t> owner(count, 0);
                welmo::runPieces(count, [&](size_t k) {
                    runs[k].fetch_add(1);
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
