#include "core/compact/CompactAdvice.hpp"
#include "tests/monitor/Snapshots.hpp"

#include <cmath>
#include <gtest/gtest.h>

using namespace welmo;

using namespace test_snapshots;

namespace {

constexpr int32_t kMe = 500;

ProcessSample heavy(int32_t pid, std::optional<int32_t> agent, bool orphaned, double cpu = 188.4,
                    uint64_t memory = 536870912) {
    auto p = sample(pid, "clang", ProcessCategory::aiTask, cpu, memory);
    p.agentPid = agent;
    p.orphaned = orphaned;
    return p;
}

LongCPUProcess longTask(int32_t pid, std::optional<int32_t> agent, bool orphaned) {
    auto l = longRunning(pid, "node", ProcessCategory::aiTask, 97.9, 14);
    l.agentPid = agent;
    l.orphaned = orphaned;
    return l;
}

WelmoSnapshot withLevel(LoadLevel level) {
    WelmoSnapshot s = busyMachine();
    s.assessment.level = level;
    s.assessment.advice = {"first", "second"};
    return s;
}

const std::string kMine = "Your AI processes have kept a core busy for minutes: ";
const std::string kMineEnd = ". If one is stuck or no longer needed, stop it (kill_ai_process).";
const std::string kBusy = "Busy for minutes (not yours to stop): ";
const std::string kBusyEnd = ". If it slows your work, tell the owner.";

} // namespace

TEST(CompactAdvice, QuietMachineGivesTheAssessmentsAdvice) {
    auto s = withLevel(LoadLevel::ok);
    s.longCPU.reset();
    s.assessment.heavyAITasks = {heavy(903, kMe, false)};
    EXPECT_EQ(Compact::advice(s, kMe), (std::vector<std::string>{"first", "second"}));
}

TEST(CompactAdvice, LongRunningSplitByWhoseTheyAre) {
    auto s = withLevel(LoadLevel::ok);
    auto app = longRunning(77, "Xcode", ProcessCategory::userApp, 99.9, 30);
    s.longCPU = std::vector<LongCPUProcess>{longTask(812, 4242, true), app, longTask(813, 600, false)};
    EXPECT_EQ(Compact::advice(s, kMe),
              (std::vector<std::string>{
                  "first", "second", kMine + "node pid 812 (97% for 14 min)" + kMineEnd,
                  kBusy + "Xcode pid 77 (99% for 30 min), node pid 813 (97% for 14 min)" + kBusyEnd}));
    // Another agent's task, the caller's agent known: only the busy text.
    s.longCPU = std::vector<LongCPUProcess>{longTask(813, 600, false)};
    EXPECT_EQ(Compact::advice(s, kMe).back(), kBusy + "node pid 813 (97% for 14 min)" + kBusyEnd);
    EXPECT_EQ(Compact::advice(s, kMe).size(), 3u);
}

TEST(CompactAdvice, ListsHoldTheFirstFourAndFive) {
    auto s = withLevel(LoadLevel::busy);
    s.longCPU = std::vector<LongCPUProcess>{};
    for (int i = 0; i < 6; ++i) {
        s.longCPU->push_back(longTask(800 + i, kMe, false));
    }
    for (int i = 0; i < 7; ++i) {
        s.assessment.heavyAITasks.push_back(heavy(900 + i, kMe, false, 50, 2097151));
    }
    auto lines = Compact::advice(s, kMe);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2],
              kMine +
                  "node pid 800 (97% for 14 min), node pid 801 (97% for 14 min), node pid 802 (97% for "
                  "14 min), node pid 803 (97% for 14 min)" +
                  kMineEnd);
    EXPECT_EQ(lines[3],
              "Your session's heavy processes: clang pid 900 (50% CPU, 1 MB), clang pid 901 (50% CPU, 1 MB), "
              "clang pid 902 (50% CPU, 1 MB), clang pid 903 (50% CPU, 1 MB), clang pid 904 (50% CPU, 1 MB). "
              "Stop those you no longer need (kill_ai_process).");
}

TEST(CompactAdvice, HeavyTasksOnlyAboveOk) {
    for (auto level : {LoadLevel::busy, LoadLevel::overloaded, LoadLevel::critical}) {
        auto s = withLevel(level);
        s.assessment.heavyAITasks = {heavy(903, kMe, false), heavy(904, 4242, true), heavy(905, 95, false),
                                     heavy(906, 312, false), heavy(907, 95, false)};
        auto lines = Compact::advice(s, kMe);
        ASSERT_EQ(lines.size(), 5u);
        EXPECT_EQ(lines[2],
                  "Your session's heavy processes: clang pid 903 (188% CPU, 512 MB). Stop those you no "
                  "longer need (kill_ai_process).");
        EXPECT_EQ(lines[3],
                  "Orphaned AI processes (their agent exited): clang pid 904 (188% CPU, 512 MB). Safe to "
                  "stop.");
        EXPECT_EQ(lines[4],
                  "Other AI sessions (agent pid 312, 95) are running heavy work (3 processes): do not stop "
                  "them; pace yourself.");
    }
}

TEST(CompactAdvice, CallerWithoutAgentOwnsNoSession) {
    auto s = withLevel(LoadLevel::busy);
    s.assessment.heavyAITasks = {heavy(903, kMe, false), heavy(904, std::nullopt, false)};
    auto lines = Compact::advice(s, std::nullopt);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2],
              "Other AI sessions (agent pid 500) are running heavy work (2 processes): do not stop them; "
              "pace yourself.");
    s.assessment.heavyAITasks = {heavy(904, std::nullopt, false)};
    EXPECT_EQ(Compact::advice(s, kMe)[2],
              "Other AI sessions (agent pid ) are running heavy work (1 processes): do "
              "not stop them; pace yourself.");
}

TEST(CompactAdvice, NonFinitePercentsStillWrite) {
    auto s = withLevel(LoadLevel::busy);
    s.assessment.heavyAITasks = {heavy(903, kMe, false, std::nan(""))};
    EXPECT_EQ(Compact::advice(s, kMe)[2],
              "Your session's heavy processes: clang pid 903 (0% CPU, 512 MB). Stop those "
              "you no longer need (kill_ai_process).");
}
