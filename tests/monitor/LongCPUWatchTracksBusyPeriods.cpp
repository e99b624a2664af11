#include "core/common/Json.hpp"
#include "core/monitor/LongCPUWatch.hpp"

#include <array>
#include <chrono>
#include <gtest/gtest.h>

using namespace welmo;

namespace {

using Inputs = std::vector<std::pair<std::string, ProcessSample>>;

const welmo::Date kStart = *welmo::parseISO8601("2026-12-12T13:00:00Z");

welmo::Date at(double seconds) {
    return kStart +
           std::chrono::duration_cast<welmo::Clock::duration>(std::chrono::duration<double>(seconds));
}

ProcessSample sample(int32_t pid, double cpu) {
    ProcessSample s;
    s.pid = pid;
    s.name = "proc" + std::to_string(pid);
    s.cpuPercent = cpu;
    s.category = ProcessCategory::aiTask;
    s.appName = "Builder";
    s.agentPid = 500;
    return s;
}

Inputs one(int32_t pid, double cpu) {
    return {{std::to_string(pid) + ":1700000000", sample(pid, cpu)}};
}

} // namespace

TEST(LongCPUWatch, ReportedAfterFiveMinutes) {
    LongCPUWatch watch;
    std::vector<LongCPUProcess> out;
    double t = 0;
    for (; t < 300; t += 3) {
        out = watch.update(one(42, 95.0), at(t));
        ASSERT_TRUE(out.empty()) << "too early at " << t;
    }
    out = watch.update(one(42, 95.0), at(t));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0],
              (LongCPUProcess{42, "proc42", ProcessCategory::aiTask, "Builder", 500, false, 95.0, 5}));
}

TEST(LongCPUWatch, ShortDipsContinueThePeriod) {
    LongCPUWatch watch;
    std::vector<LongCPUProcess> out;
    for (double t = 0; t <= 303; t += 3) {
        // One sample at 10 % in the middle: a gap of 6 s between high samples.
        out = watch.update(one(42, t == 150 ? 10.0 : 95.0), at(t));
    }
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].averageCPU, 95.0) << "the low sample does not count toward the average";
    EXPECT_EQ(out[0].minutes, 5);
}

TEST(LongCPUWatch, LongGapEndsThePeriod) {
    LongCPUWatch watch;
    for (double t = 0; t <= 150; t += 3) {
        watch.update(one(42, 95.0), at(t));
    }
    // 15 s after the last high sample the track still lives; at 18 s it is dropped.
    watch.update(one(42, 10.0), at(165));
    EXPECT_EQ(watch.tracks().size(), 1u);
    watch.update(one(42, 10.0), at(168));
    EXPECT_TRUE(watch.tracks().empty());
    // A later high sample starts a fresh period.
    watch.update(one(42, 95.0), at(171));
    ASSERT_EQ(watch.tracks().size(), 1u);
    EXPECT_EQ(watch.tracks().begin()->second.since, at(171));
    EXPECT_TRUE(watch.update(one(42, 95.0), at(470)).empty());
    EXPECT_EQ(watch.update(one(42, 95.0), at(471)).size(), 1u);
}

TEST(LongCPUWatch, ExitedProcessLosesItsTrack) {
    LongCPUWatch watch;
    watch.update(one(42, 95.0), at(0));
    watch.update(one(43, 95.0), at(3));
    ASSERT_EQ(watch.tracks().size(), 1u);
    EXPECT_EQ(watch.tracks().begin()->first, "43:1700000000");
}

TEST(LongCPUWatch, AverageIsCutToOneDecimal) {
    LongCPUWatch watch;
    watch.update(one(42, 87.46), at(0));
    auto out = watch.update(one(42, 91.0), at(300));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].averageCPU, 89.2);
}

TEST(LongCPUWatch, LongestRunningFirst) {
    LongCPUWatch watch;
    // Process 7 comes first in the inputs but became busy 300 s after process 12.
    Inputs both = {{"7:1", sample(7, 90)}, {"12:1", sample(12, 90)}};
    for (double t = 0; t <= 300; t += 10) {
        watch.update({{"12:1", sample(12, 90)}}, at(t));
    }
    for (double t = 310; t <= 720; t += 10) {
        watch.update(both, at(t));
    }
    auto out = watch.update(both, at(730));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].pid, 12);
    EXPECT_EQ(out[0].minutes, 12);
    EXPECT_EQ(out[1].pid, 7);
    EXPECT_EQ(out[1].minutes, 7);
}

TEST(LongCPUWatch, JsonLeavesOutAbsentFields) {
    LongCPUProcess p{42, "cc1", ProcessCategory::aiTask, std::nullopt, std::nullopt, true, 89.2, 7};
    auto text = welmo::json::encode(p);
    ASSERT_TRUE(text);
    EXPECT_EQ(
        *text,
        R"({"averageCPU":89.2,"category":"ai_task","minutes":7,"name":"cc1","orphaned":true,"pid":42})");
    EXPECT_EQ(welmo::json::decode<LongCPUProcess>(*text), p);
    p.appName = "Xcode";
    p.agentPid = 500;
    EXPECT_EQ(welmo::json::decode<LongCPUProcess>(*welmo::json::encode(p)), p);
    EXPECT_FALSE(welmo::json::decode<LongCPUProcess>(
        R"({"averageCPU":1,"category":"AI_TASK","minutes":7,"name":"cc1","orphaned":true,"pid":42})"));
    EXPECT_FALSE(welmo::json::decode<LongCPUProcess>(
        R"({"averageCPU":1,"category":"ai_task","name":"x","orphaned":true,"pid":1})"));
}

// A sampler may leave out the samples the watch does not follow: a watch fed only those reports
// and tracks exactly what a watch fed every sample does, through starts, dips, gaps and exits.
TEST(LongCPUWatch, SamplesNotFollowedChangeNothing) {
    // Processor use of pids 1 to 3 at each sample 3 s apart; a negative figure: the process is gone.
    const std::vector<std::array<double, 3>> rows = {
        {10, 95, 0},  {85, 96, 0},  {20, 97, 50}, {20, 40, 81}, {20, 40, 79}, {90, 40, 79},
        {90, 40, 79}, {90, 99, 79}, {-1, 99, 79}, {95, 99, 79}, {95, 99, -1}, {95, 99, 85},
    };
    LongCPUWatch whole;
    LongCPUWatch followed;
    // One that asks by pid first, making a key only when the pid may be followed.
    LongCPUWatch byPid;
    double seconds = 0;
    size_t reports = 0;
    // Samples 3 s apart, with one gap long enough to end every busy period.
    for (size_t step = 0; step < 200; ++step, seconds += step == 150 ? 20 : 3) {
        const auto& row = rows[step % rows.size()];
        Inputs all;
        Inputs some;
        Inputs somePids;
        for (int32_t pid = 1; pid <= 3; ++pid) {
            const double cpu = row[size_t(pid - 1)];
            if (cpu < 0) {
                continue;
            }
            auto input = one(pid, cpu).front();
            all.push_back(input);
            if (followed.follows(input.first, cpu)) {
                some.push_back(input);
            }
            if (byPid.mayFollow(pid, cpu) && byPid.follows(input.first, cpu)) {
                somePids.push_back(input);
            }
        }
        auto expected = whole.update(all, at(seconds));
        auto got = followed.update(some, at(seconds));
        ASSERT_EQ(got, expected) << "step " << step;
        ASSERT_EQ(followed.tracks(), whole.tracks()) << "step " << step;
        ASSERT_EQ(byPid.update(somePids, at(seconds)), expected) << "step " << step;
        ASSERT_EQ(byPid.tracks(), whole.tracks()) << "step " << step;
        reports += got.size();
    }
    EXPECT_GT(reports, 0u);
}

// Only a tracked pid, or a busy sample, may be followed; a tracked key that is no process key
// could be any process's.
TEST(LongCPUWatch, MayFollowOnlyTrackedPidsOrBusySamples) {
    LongCPUWatch watch;
    EXPECT_FALSE(watch.mayFollow(12, 79.9));
    EXPECT_TRUE(watch.mayFollow(12, 80));
    watch.update({{"12:1700000000", sample(12, 90)}, {"120:1700000000", sample(120, 10)}}, at(0));
    EXPECT_TRUE(watch.mayFollow(12, 0));
    EXPECT_FALSE(watch.mayFollow(1, 0));
    EXPECT_FALSE(watch.mayFollow(120, 0)); // never busy: no track
    watch.update({{"12:1700000000", sample(12, 90)}, {"odd", sample(7, 95)}}, at(3));
    EXPECT_TRUE(watch.mayFollow(7, 0));
    EXPECT_TRUE(watch.mayFollow(99, 0));
}
