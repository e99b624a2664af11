/*
 * Checks that each load level maps to one exact lowercase string and one rank, and that an
 * Assessment always encodes all nine keys in alphabetical order. It also checks that decoding
 * takes the encoded text back to an equal value, fails when any key is missing or the level is
 * unknown, and ignores extra keys.
 */
#include "core/common/Json.hpp"
#include "core/monitor/Assessment.hpp"
#include "tests/monitor/Snapshots.hpp"

#include <gtest/gtest.h>

using namespace welmo;

using namespace test_snapshots;

TEST(LoadLevel, RawValuesAndRanks) {
    struct Case {
        LoadLevel level;
        const char* raw;
        int rank;
    } cases[] = {
        {LoadLevel::ok, "ok", 0},
        {LoadLevel::busy, "busy", 1},
        {LoadLevel::overloaded, "overloaded", 2},
        {LoadLevel::critical, "critical", 3},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(welmo::rawValue(c.level), c.raw);
        EXPECT_EQ(welmo::rank(c.level), c.rank);
        EXPECT_EQ(welmo::loadLevelFromRaw(c.raw), c.level);
    }
    // Matching is exact, so a change of case, a cut-off word, the empty string and a trailing
    // blank all give no level.
    for (const char* bad : {"OK", "Busy", "overload", "", "critical "}) {
        EXPECT_EQ(welmo::loadLevelFromRaw(bad), std::nullopt) << bad;
    }
    // Ordered by rank, not by text: "busy" sorts before "critical" and "ok" in letters.
    EXPECT_LT(LoadLevel::ok, LoadLevel::busy);
    EXPECT_GT(LoadLevel::critical, LoadLevel::overloaded);
    EXPECT_GE(LoadLevel::busy, LoadLevel::busy);
    EXPECT_LE(LoadLevel::ok, LoadLevel::critical);
}

TEST(Assessment, AllNineKeysAlwaysWritten) {
    Assessment empty;
    // A default Assessment encodes level "ok", empty lists, zero parallel jobs and one build
    // thread.
    EXPECT_EQ(*welmo::json::encode(empty),
              R"({"advice":[],"heavyAITasks":[],"hungProcesses":[],"level":"ok","quitCandidates":[],)"
              R"("reasons":[],"reasonsRu":[],"recommendedBuildThreads":1,"recommendedParallelJobs":0})");

    Assessment a;
    a.level = LoadLevel::overloaded;
    a.reasons = {"CPU 96% used"};
    a.reasonsRu = {"процессор 96%"};
    a.recommendedParallelJobs = 1;
    a.recommendedBuildThreads = 2;
    a.advice = {"Mac is overloaded"};
    a.quitCandidates = {app("Editor", 30.0, 900'000'000)};
    a.heavyAITasks = {task(7, 50.0, 0)};
    a.hungProcesses = {"mds"};
    auto text = welmo::json::encode(a);
    ASSERT_TRUE(text);
    // Every field is set to a non-default value, so the round trip compares real content rather
    // than defaults.
    EXPECT_EQ(welmo::json::decode<Assessment>(*text), a);
}

TEST(Assessment, DecodingRequiresEveryKeyAndAKnownLevel) {
    auto full = *welmo::json::parse(*welmo::json::encode(Assessment{}));
    // Each key is erased in turn from a full encoding, so decoding must fail for each of the nine
    // keys.
    for (const auto& [key, value] : full.items()) {
        auto partial = full;
        partial.erase(key);
        EXPECT_FALSE(welmo::json::decode<Assessment>(partial.dump())) << "without " << key;
    }
    // A wrong-case string, an unknown word, a number and null must all be rejected as a level.
    for (const char* level : {"\"OK\"", "\"unknown\"", "2", "null"}) {
        auto bad = full;
        bad["level"] = *welmo::json::parse(level);
        EXPECT_FALSE(welmo::json::decode<Assessment>(bad.dump())) << level;
    }
    auto extra = full;
    extra["future"] = 1;
    // An unknown extra key must not stop decoding.
    EXPECT_TRUE(welmo::json::decode<Assessment>(extra.dump()));
}
