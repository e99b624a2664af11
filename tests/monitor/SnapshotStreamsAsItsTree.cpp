/*
 * Checks that WelmoSnapshot values encode to the same bytes whether written directly or through
 * the JSON tree, and that the quick decoder reads those bytes back into an equal snapshot. The
 * snapshots come from a live sample of this machine, a fixture file, the large and busy builders,
 * and a default-constructed value. A non-finite figure anywhere must make encoding fail outright,
 * and each record type must have its own direct writer.
 */
#include "core/common/Json.hpp"
#include "core/monitor/Sampler.hpp"
#include "core/monitor/WelmoSnapshot.hpp"
#include "platform/Files.hpp"
#include "tests/monitor/LargeSnapshot.hpp"
#include "tests/monitor/Snapshots.hpp"

#include <gtest/gtest.h>

using namespace welmo;

using namespace test_snapshots;

namespace {

// Written alike by both writers, and read back without the tree (what a start of the companion
// tool counts on) as the tree reads it.
void expectSameBytes(const WelmoSnapshot& s, const char* name) {
    // The tree encoding is the reference that the direct writer and the quick reader's round trip
    // are both compared against.
    auto tree = json::encodeThroughTree(s);
    ASSERT_TRUE(tree) << name;
    EXPECT_EQ(json::encode(s), tree) << name;
    auto quick = json::quickDecode<WelmoSnapshot>(*tree);
    ASSERT_TRUE(quick) << name << ": the quick reader is unsure of the store form";
    EXPECT_EQ(json::encode(*quick), tree) << name;
}

} // namespace

TEST(SnapshotStreams, AsItsTreeForSampledAndFixtureSnapshots) {
    // This machine, as the sampler sees it now: its processes, sensors, volumes and texts.
    auto sampled = Sampler::snapshotOnce(WelmoConfig::defaults(), 0.2);
    // The sample must hold at least one process, or the comparison would not cover process
    // records.
    EXPECT_FALSE(sampled.processes.empty());
    expectSameBytes(sampled, "sampled");

    auto text = platform::readFile(std::string(WELMO_FIXTURES) + "/snapshots/rich.json");
    ASSERT_TRUE(text);
    auto rich = json::decode<WelmoSnapshot>(*text);
    ASSERT_TRUE(rich);
    expectSameBytes(*rich, "rich fixture");

    auto large = largeSnapshot();
    // The sizes are checked first, so that the comparison below covers many process and app
    // entries.
    ASSERT_EQ(large.processes.size(), 30u);
    ASSERT_EQ(large.apps.size(), 20u);
    expectSameBytes(large, "large");
    expectSameBytes(busyMachine(), "busy machine");
    expectSameBytes(WelmoSnapshot{}, "empty");
}

TEST(SnapshotStreams, NoBytesForANonFiniteFigure) {
    auto s = largeSnapshot();
    // The whole encode fails on a single NaN in one task, instead of writing partial text.
    s.aiTasks[39].cpuPercent = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(json::encode(s));
    s = largeSnapshot();
    s.metrics.memory.swapOutsPerSecond = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(json::encode(s));
}

TEST(SnapshotStreams, SnapshotRecordsStreamWithoutTheirTree) {
    // A non-null write pointer shows that the type is written directly, without building a tree
    // first.
    EXPECT_NE(json::detail::Streamer<WelmoSnapshot>::write, nullptr);
    EXPECT_NE(json::detail::Streamer<ProcessSample>::write, nullptr);
    EXPECT_NE(json::detail::Streamer<SystemMetrics>::write, nullptr);
    EXPECT_NE(json::detail::Streamer<ProcessCategory>::write, nullptr);
}
