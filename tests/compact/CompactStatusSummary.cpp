/*
 * Checks Compact::status (the JSON summary of a whole snapshot), Compact::statusLine (its
 * one-sentence text) and Compact::diskLow, using the shared test snapshots and a fixed current
 * time. The top argument decides whether process lists appear and how long they are. The agent pid
 * adds your_agent_pid. A FreeChangeLookup, asked for a volume's recent change in free space, adds
 * that change to disk_low. The last test demands that Compact::statusText writes exactly the bytes
 * that jsonText makes of the status tree, across varied snapshots and arguments.
 */
#include "core/compact/CompactStatus.hpp"
#include "core/monitor/CommandLineText.hpp"
#include "tests/monitor/LargeSnapshot.hpp"
#include "tests/monitor/Snapshots.hpp"

#include <gtest/gtest.h>

using namespace welmo;

using namespace test_snapshots;
using Compact::jsonText;
using Compact::Value;

namespace {

// A fixed now is passed to every status call, so the expected texts do not depend on when the
// tests run.
const welmo::Date kNow = at("2026-12-12T13:05:02Z");

// The lookup is empty by default, so no free-space history is asked for unless a test supplies
// one.
Value statusOf(const WelmoSnapshot& s, int top, std::optional<int32_t> agent = std::nullopt,
               const Compact::FreeChangeLookup& lookup = {}) {
    return Compact::status(s, top, agent, lookup, kNow);
}

} // namespace

TEST(CompactStatus, LineOfTheWorkedExample) {
    auto s = busyMachine();
    s.metrics.cpu.freeCores = 3.5;
    EXPECT_EQ(
        Compact::statusLine(s),
        "Mac load BUSY: Health 82/100. CPU 45% (3.5 of 10 cores free), memory 12.3/16 GB, pressure warning, "
        "disk 45.2 GB free, thermal nominal, CPU 61 \u00B0C. Parallel heavy jobs now: 4, build threads: 6.");
}

TEST(CompactStatus, LineDropsAbsentPieces) {
    auto idle = busyMachine();
    idle.assessment.level = LoadLevel::ok;
    idle.health.reset();
    idle.sensors->cpuCelsius.reset();
    idle.metrics.cpu.usage = 0.125;
    idle.metrics.cpu.freeCores = 3;
    idle.metrics.memory.usedBytes = 10200547328; // 9.5 GiB
    // A usage of 0.125 rounds to 13%, and 10200547328 bytes print as 9.5 of 16 GB. With no health
    // score and no CPU temperature, those two pieces vanish from the sentence.
    EXPECT_EQ(
        Compact::statusLine(idle),
        "Mac load OK: CPU 13% (3.0 of 10 cores free), memory 9.5/16 GB, pressure warning, disk 45.2 GB free, "
        "thermal nominal. Parallel heavy jobs now: 4, build threads: 6.");
    // With no volumes the disk piece goes too, and the rest of the sentence stays the same.
    idle.metrics.volumes.clear();
    EXPECT_EQ(
        Compact::statusLine(idle),
        "Mac load OK: CPU 13% (3.0 of 10 cores free), memory 9.5/16 GB, pressure warning, thermal nominal. "
        "Parallel heavy jobs now: 4, build threads: 6.");
}

TEST(CompactStatus, MapsOfTheMachine) {
    auto s = busyMachine();
    s.metrics.cpu.usage = 0.125;
    auto m = statusOf(s, 0);
    EXPECT_EQ(
        jsonText(m["cpu"]),
        R"({"cores":10,"free_cores":5.5,"load_1m":5.3,"load_5m":4,"performance_cores":4,"usage_percent":13})");
    EXPECT_EQ(jsonText(m["memory"]),
              R"({"available_gb":3.7,"cached_gb":2,"compressed_gb":0.5,"pressure":"warning",)"
              R"("swap_used_gb":1,"swapouts_per_s":12,"total_gb":16,"used_gb":12.3})");
    EXPECT_EQ(jsonText(m["disks"]), R"([{"free_gb":100,"name":"Data","path":"/Volumes/Data","total_gb":500},)"
                                    R"({"free_gb":45.2,"name":"Macintosh HD","path":"/","total_gb":1000}])");
    EXPECT_EQ(m["time"], "2026-12-12T13:05:00Z");
    EXPECT_EQ(m["level"], "busy");
    EXPECT_EQ(jsonText(m["reasons"]), R"(["CPU 45%","memory pressure warning"])");
    EXPECT_EQ(m["recommended_parallel_jobs"], 4);
    EXPECT_EQ(m["recommended_build_threads"], 6);
    EXPECT_EQ(m["thermal"], "nominal");
    EXPECT_EQ(m["hung_processes"], 0);
    EXPECT_EQ(m["low_power_mode"], false);
    // The score of 82 equals 100 less the two listed deductions of 10 and 8.
    EXPECT_EQ(jsonText(m["health"]), R"({"deductions":[{"points":10,"reason":"memory pressure warning"},)"
                                     R"({"points":8,"reason":"swap in use"}],"score":82})");
    EXPECT_EQ(jsonText(m["zombies"]), R"({"count":0,"parents":[]})");
    EXPECT_EQ(m["sensors"]["model"], "Mac15,3");
    EXPECT_FALSE(m.contains("long_cpu")); // present but empty
    // The root volume's 45.2 GB free is above the limit tested in DiskLowBelowThirtyGibibytes, so
    // there is no disk_low.
    EXPECT_FALSE(m.contains("disk_low"));
    EXPECT_EQ(jsonText(m).find("Ru"), std::string::npos);
    EXPECT_EQ(jsonText(m).find("\u041F"), std::string::npos); // no Russian text at all
}

TEST(CompactStatus, AbsentPartsLeaveTheirKeysOut) {
    auto s = busyMachine();
    s.sensors.reset();
    s.health.reset();
    s.zombies.reset();
    s.longCPU.reset();
    auto m = statusOf(s, 5);
    // Each part reset here drops its key. With no agent pid given, your_agent_pid is left out too,
    // while top 5 still brings the process list.
    for (const char* key : {"sensors", "health", "zombies", "long_cpu", "your_agent_pid"}) {
        EXPECT_FALSE(m.contains(key)) << key;
    }
    EXPECT_TRUE(m.contains("top_processes"));
}

TEST(CompactStatus, TopDecidesTheProcessLists) {
    auto s = busyMachine();
    for (int i = 0; i < 6; ++i) {
        s.processes.push_back(sample(100 + i, "p" + std::to_string(i), ProcessCategory::userApp, 10.0 * i));
        s.aiTasks.push_back(sample(200 + i, "t" + std::to_string(i), ProcessCategory::aiTask, 1.0 * i));
    }
    AppGroup g;
    g.name = "Xcode";
    g.bundlePath = "/Applications/Xcode.app";
    g.processCount = 3;
    s.assessment.quitCandidates = {g, g};
    // A top of zero or below drops every process list and your_agent_pid, even when an agent pid
    // is supplied.
    for (int top : {0, -3}) {
        auto m = statusOf(s, top, 500);
        for (const char* key :
             {"top_processes", "ai_tasks", "your_agent_pid", "owner_apps_quit_candidates"}) {
            EXPECT_FALSE(m.contains(key)) << key << " top " << top;
        }
    }
    auto m = statusOf(s, 4, 500);
    ASSERT_EQ(m["top_processes"].size(), 4u);
    // p0 has the lowest CPU yet comes first, so the list is only cut to top entries, never
    // re-sorted.
    EXPECT_EQ(m["top_processes"][0]["name"], "p0"); // the snapshot's order
    EXPECT_EQ(m["ai_tasks"].size(), 4u);
    EXPECT_EQ(m["your_agent_pid"], 500);
    EXPECT_EQ(m["owner_apps_quit_candidates"].size(), 2u); // all of them
    auto anonymous = statusOf(s, 1);
    EXPECT_EQ(anonymous["top_processes"].size(), 1u);
    EXPECT_FALSE(anonymous.contains("your_agent_pid"));
}

TEST(CompactStatus, LongCPUHoldsTheFirstEight) {
    auto s = busyMachine();
    for (int i = 0; i < 11; ++i) {
        s.longCPU->push_back(longRunning(300 + i, "job", ProcessCategory::userApp, 90, 6));
    }
    auto m = statusOf(s, 0);
    // Eleven long runs are added to an empty list and eight remain; the eighth is pid 307, so the
    // earliest are kept, in order.
    ASSERT_EQ(m["long_cpu"].size(), 8u);
    EXPECT_EQ(m["long_cpu"][7]["pid"], 307);
}

TEST(CompactStatus, DiskLowBelowThirtyGibibytes) {
    auto s = busyMachine();
    // 32212254720 bytes is exactly 30 GiB; at that figure the disk is not low, and diskLow gives
    // an empty object.
    s.metrics.volumes[1].freeBytes = 32212254720;
    EXPECT_FALSE(statusOf(s, 0).contains("disk_low"));
    EXPECT_EQ(Compact::diskLow(s, {}, kNow), Value::object());

    // One byte less turns disk_low on. Its free_gb prints as 30, and without history it holds only
    // free_gb, total_gb and next.
    s.metrics.volumes[1].freeBytes = 32212254719;
    auto low = statusOf(s, 0)["disk_low"];
    EXPECT_EQ(jsonText(low["free_gb"]), "30");
    EXPECT_EQ(jsonText(low["total_gb"]), "1000");
    EXPECT_EQ(low["next"],
              "Tell the owner the disk is filling up. Call disk_usage: grew_recently says what took "
              "the space lately and advice what can safely go; then suggest_cleanup / "
              "suggest_uninstall. Never delete files yourself.");
    EXPECT_EQ(low.size(), 3u); // no history point

    std::string askedPath;
    double askedDays = 0;
    // The lookup receives the root volume's path, its free bytes, the fixed now and a 7-day
    // window. Its answer of −2.5 GiB becomes free_change_gb -2.5, with the point's time as
    // free_change_since.
    Compact::FreeChangeLookup history = [&](const std::string& path, int64_t free, welmo::Date now,
                                            double days) {
        askedPath = path;
        askedDays = days;
        EXPECT_EQ(free, 32212254719);
        EXPECT_EQ(now, kNow);
        return std::optional<Compact::FreeChange>({-5 * GiB / 2, at("2026-12-05T13:00:00Z")});
    };
    low = statusOf(s, 0, std::nullopt, history)["disk_low"];
    EXPECT_EQ(askedPath, "/");
    EXPECT_EQ(askedDays, 7);
    EXPECT_EQ(jsonText(low["free_change_gb"]), "-2.5");
    EXPECT_EQ(low["free_change_since"], "2026-12-05T13:00:00Z");

    // With no volumes there is nothing to judge, so diskLow gives an empty object even when a
    // lookup is supplied.
    s.metrics.volumes.clear();
    EXPECT_EQ(Compact::diskLow(s, history, kNow), Value::object());
}

TEST(CompactStatus, NonFiniteFiguresDoNotBreakTheText) {
    auto s = busyMachine();
    // A NaN usage is written as 0 but an infinite freeCores as null, and neither empties the JSON
    // or the sentence.
    s.metrics.cpu.usage = std::nan("");
    s.metrics.cpu.freeCores = INFINITY;
    s.metrics.memory.swapOutsPerSecond = -INFINITY;
    auto text = jsonText(statusOf(s, 3));
    EXPECT_NE(text, "{}");
    EXPECT_NE(text.find(R"("usage_percent":0)"), std::string::npos);
    EXPECT_NE(text.find(R"("free_cores":null)"), std::string::npos);
    EXPECT_FALSE(Compact::statusLine(s).empty());
}

// What a start of the companion tool prints is written without the tree: the same bytes as the
// tree's text, whatever the snapshot holds.
TEST(CompactStatus, TheTextWithoutTheTreeIsTheTreesText) {
    // The cases cover a low disk, strings with control characters, quotes, a newline and a slash,
    // non-finite figures, missing sensor parts, missing optional parts and an empty snapshot.
    auto lowDisk = busyMachine();
    // 10LL << 30 sets 10 GiB free on the first volume.
    lowDisk.metrics.volumes[0].freeBytes = 10LL << 30;
    auto odd = largeSnapshot();
    odd.processes[0].arguments = "del\x7f c1\xC2\x85 c1 end\xC2\x9f";
    odd.processes[1].name = "\xC2\x80/x";
    odd.assessment.reasons = {"a \"reason\"\n", "/slash", "\xC2\x85"};
    auto nonFinite = busyMachine();
    nonFinite.metrics.cpu.usage = std::nan("");
    nonFinite.metrics.cpu.freeCores = INFINITY;
    nonFinite.metrics.memory.swapOutsPerSecond = -INFINITY;
    nonFinite.sensors->cpuCelsius = NAN;
    auto passive = busyMachine();
    passive.sensors->hasFans = false;
    passive.sensors->battery.reset();
    passive.sensors->connections.reset();
    auto bare = busyMachine();
    bare.sensors.reset();
    bare.health.reset();
    bare.zombies.reset();
    bare.longCPU.reset();
    // -(5LL << 29) is the same −2.5 GiB change used above, returned for any path.
    const Compact::FreeChangeLookup history = [](const std::string&, int64_t, welmo::Date, double) {
        return std::optional<Compact::FreeChange>({-(5LL << 29), at("2026-12-05T13:00:00Z")});
    };
    struct Case {
        const char* name;
        WelmoSnapshot snapshot;
    } cases[] = {
        {"a busy machine", busyMachine()},
        {"the disk low", lowDisk},
        {"odd texts and numbers", odd},
        {"figures that are not finite", nonFinite},
        {"no fans, battery or connections", passive},
        {"the optional parts absent", bare},
        {"a new snapshot", WelmoSnapshot{}},
    };
    // Each snapshot runs with four top values, with and without an agent pid, and with and without
    // the lookup: 7 × 4 × 2 × 2 = 112 comparisons, each passing cutToCharacters to both calls.
    for (const auto& c : cases) {
        for (int top : {0, 1, 10, 1000}) {
            for (std::optional<int32_t> agent : {std::optional<int32_t>(), std::optional<int32_t>(500)}) {
                for (const auto& lookup : {Compact::FreeChangeLookup(), history}) {
                    const auto tree = jsonText(
                        Compact::status(c.snapshot, top, agent, lookup, kNow, welmo::cutToCharacters));
                    EXPECT_EQ(
                        Compact::statusText(c.snapshot, top, agent, lookup, kNow, welmo::cutToCharacters),
                        tree)
                        << c.name << ", top " << top << ", agent " << agent.value_or(0);
                }
            }
        }
    }
}
