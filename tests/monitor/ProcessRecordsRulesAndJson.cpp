/*
 * Checks the process record helpers: category texts, the process key, which samples an AI agent
 * may kill, the JSON form of ProcessSample and AppGroup, and ProcessTable's app-bundle lookup with
 * its cache. The sample helper builds one fixed record, and each test varies only its category,
 * owning agent and orphan flag. The JSON tests encode a record, edit the parsed object and decode
 * it again, so each test sees exactly which keys decoding requires or ignores. The app-bundle
 * cache belongs to the whole process, so the last test fills it from whatever size earlier tests
 * left.
 */
#include "core/common/Json.hpp"
#include "core/monitor/ProcessRecords.hpp"

#include <gtest/gtest.h>

using namespace welmo;

namespace {

// memoryBytes is 1 << 20, which is the 1048576 the expected JSON text shows.
ProcessSample sample(ProcessCategory category, std::optional<int32_t> agent, bool orphaned) {
    ProcessSample s;
    s.pid = 42;
    s.ppid = 1;
    s.name = "node";
    s.path = "/usr/local/bin/node";
    s.arguments = "node build.js";
    s.cpuPercent = 12.5;
    s.memoryBytes = 1 << 20;
    s.category = category;
    s.agentPid = agent;
    s.orphaned = orphaned;
    return s;
}

} // namespace

TEST(ProcessCategoryRawValues, RoundTripExactlyTheFiveTexts) {
    for (auto c : {ProcessCategory::aiAgent, ProcessCategory::aiInfra, ProcessCategory::aiTask,
                   ProcessCategory::userApp, ProcessCategory::system}) {
        EXPECT_EQ(processCategory(rawValue(c)), c);
    }
    EXPECT_EQ(rawValue(ProcessCategory::aiTask), "ai_task");
    // Matching is exact: a dash, other letter case, the empty text, a space or an extra letter
    // each give no category.
    for (const char* bad : {"ai-task", "AI_TASK", "", "user app", "systems"}) {
        EXPECT_FALSE(processCategory(bad)) << bad;
    }
}

TEST(ProcessKey, IsPidColonStartTime) {
    // The key is the pid, a colon, then the start time, both in decimal.
    EXPECT_EQ(processKey(501, 1797082182), "501:1797082182");
    ProcessReading r;
    r.pid = 7;
    r.startTime = 0;
    EXPECT_EQ(processKey(r), "7:0");
}

TEST(ProcessSampleKillableByAI, OnlyAITasksOfTheAskingAgentOrOrphaned) {
    struct Case {
        ProcessCategory category;
        std::optional<int32_t> agent;
        bool orphaned;
        std::optional<int32_t> asking;
        bool killable;
    };
    const auto task = ProcessCategory::aiTask;
    // An aiTask is killable when it is orphaned, whoever asks or even with no asker, or when its
    // agentPid equals the asking pid. Other categories never are, even orphaned or owned by the
    // asker.
    const Case cases[] = {
        {task, std::nullopt, true, std::nullopt, true},
        {task, 100, true, 555, true},
        {task, 100, false, 100, true},
        {task, 100, false, 101, false},
        {task, 100, false, std::nullopt, false},
        {task, std::nullopt, false, 100, false},
        {task, std::nullopt, false, std::nullopt, false},
        {ProcessCategory::userApp, std::nullopt, true, std::nullopt, false},
        {ProcessCategory::aiInfra, 100, false, 100, false},
        {ProcessCategory::aiAgent, 100, true, 100, false},
    };
    for (const auto& c : cases) {
        // An absent optional prints as -1 in the failure message.
        EXPECT_EQ(sample(c.category, c.agent, c.orphaned).killableByAI(c.asking), c.killable)
            << rawValue(c.category) << " agent " << c.agent.value_or(-1) << " orphaned " << c.orphaned
            << " asking " << c.asking.value_or(-1);
    }
}

TEST(ProcessSampleJson, AbsentOptionalsLeaveTheirKeysOut) {
    auto s = sample(ProcessCategory::aiTask, std::nullopt, false);
    auto text = welmo::json::encode(s);
    ASSERT_TRUE(text);
    // Keys come out sorted, slashes are escaped as \/, and the absent appName, bundleID and
    // agentPid are left out, which leaves nine keys.
    EXPECT_EQ(*text,
              R"({"arguments":"node build.js","category":"ai_task","cpuPercent":12.5,"memoryBytes":1048576,)"
              R"("name":"node","orphaned":false,"path":"\/usr\/local\/bin\/node","pid":42,"ppid":1})");
    auto back = welmo::json::decode<ProcessSample>(*text);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, s);

    s.appName = "Code";
    s.bundleID = "com.example.code";
    s.agentPid = 9;
    auto full = *welmo::json::parse(*welmo::json::encode(s));
    // 12 is the nine required keys plus appName, bundleID and agentPid.
    EXPECT_EQ(full.size(), 12u);
    EXPECT_EQ(welmo::json::decode<ProcessSample>(welmo::json::write(full)), s);
}

TEST(ProcessSampleJson, DecodingIsStrict) {
    auto good = *welmo::json::parse(*welmo::json::encode(sample(ProcessCategory::userApp, 5, true)));
    // Removing any one of the nine required keys makes decoding fail.
    for (const char* key :
         {"pid", "ppid", "name", "path", "arguments", "cpuPercent", "memoryBytes", "category", "orphaned"}) {
        auto broken = good;
        broken.erase(key);
        EXPECT_FALSE(welmo::json::decode<ProcessSample>(welmo::json::write(broken))) << key;
    }
    for (const char* category : {"ai-task", "USER_APP", "other"}) {
        auto broken = good;
        broken["category"] = category;
        EXPECT_FALSE(welmo::json::decode<ProcessSample>(welmo::json::write(broken))) << category;
    }
    // A null optional decodes as absent, and an unknown key is ignored rather than rejected.
    auto nulls = good;
    nulls["agentPid"] = nullptr;
    nulls["appName"] = nullptr;
    nulls["extra"] = "ignored";
    auto decoded = welmo::json::decode<ProcessSample>(welmo::json::write(nulls));
    ASSERT_TRUE(decoded);
    EXPECT_FALSE(decoded->agentPid);
    EXPECT_FALSE(decoded->appName);
    auto mistyped = good;
    // A number given as a string is not converted; decoding fails.
    mistyped["pid"] = "42";
    EXPECT_FALSE(welmo::json::decode<ProcessSample>(welmo::json::write(mistyped)));
}

TEST(AppGroupJson, RoundTripsAndRequiresItsKeys) {
    // The std::nullopt is the bundle ID, the one optional key, so the encoded object has the seven
    // required keys.
    AppGroup g{"Notes",  "/Applications/Notes.app", std::nullopt, 300, 3, 4.5,
               1u << 30, ProcessCategory::userApp};
    auto v = *welmo::json::parse(*welmo::json::encode(g));
    EXPECT_EQ(v.size(), 7u);
    EXPECT_EQ(v["category"], "user_app");
    EXPECT_EQ(welmo::json::decode<AppGroup>(welmo::json::write(v)), g);
    g.bundleID = "com.apple.Notes";
    EXPECT_EQ(welmo::json::decode<AppGroup>(*welmo::json::encode(g)), g);
    for (const char* key :
         {"name", "bundlePath", "mainPid", "processCount", "cpuPercent", "memoryBytes", "category"}) {
        auto broken = v;
        broken.erase(key);
        EXPECT_FALSE(welmo::json::decode<AppGroup>(welmo::json::write(broken))) << key;
    }
}

TEST(AppBundle, TheOutermostBundleOfAPath) {
    // The answer is the outermost path component ending in ".app". A trailing slash is dropped,
    // the extension must be lowercase, and an empty path or one with no bundle gives nullopt.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"/Applications/Notes.app/Contents/MacOS/Notes", "/Applications/Notes.app"},
        {"/Applications/Big.app/Contents/Frameworks/Helper.app/Contents/MacOS/Helper",
         "/Applications/Big.app"},
        {"/Applications/Notes.app", "/Applications/Notes.app"},
        {"/Applications/Notes.app/", "/Applications/Notes.app"},
        {"/usr/bin/ssh", std::nullopt},
        {"/Applications/NOTES.APP/Contents/MacOS/Notes", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [path, bundle] : cases) {
        EXPECT_EQ(ProcessTable::appBundle(path), bundle) << path;
        // The repeated call must give the same answer from the cache.
        EXPECT_EQ(ProcessTable::appBundle(path), bundle) << path << " (cached)";
    }
}

TEST(AppBundle, NameIsTheLastComponentWithoutItsExtension) {
    const std::pair<std::string, std::string> cases[] = {
        {"/Applications/Notes.app", "Notes"},
        {"/Applications/LM Studio.app", "LM Studio"},
        {"/Applications/Tovik.Welmo.app", "Tovik.Welmo"}, // only the last extension goes
        {"Cursor.app", "Cursor"},
        {"/Applications/.app", ".app"}, // a leading dot is part of the name
        {"/opt/NoExtension", "NoExtension"},
    };
    for (const auto& [bundle, name] : cases) {
        EXPECT_EQ(ProcessTable::bundleName(bundle), name) << bundle;
    }
}

TEST(AppBundle, CacheIsEmptiedWholeAtItsBound) {
    std::string last;
    // Distinct non-bundle paths are added until the cache holds 20001 entries. Earlier tests'
    // entries count toward that bound.
    for (size_t i = 0; ProcessTable::appBundleCacheSize() < 20001; ++i) {
        last = "/opt/p" + std::to_string(i);
        ProcessTable::appBundle(last);
    }
    // Asking for a path already cached neither adds an entry nor empties the cache.
    ProcessTable::appBundle(last); // known: answered from the cache
    EXPECT_EQ(ProcessTable::appBundleCacheSize(), 20001u);
    // A path the process's cache cannot know yet, however often this test ran before in it.
    static int run = 0;
    // The static counter keeps the bundle new on each repeat of this test within one process.
    const std::string bundle = "/Applications/New" + std::to_string(++run) + ".app";
    EXPECT_EQ(ProcessTable::appBundle(bundle + "/Contents/MacOS/New"), bundle);
    // A new path at the bound empties the whole cache and then stores itself, leaving one entry.
    EXPECT_EQ(ProcessTable::appBundleCacheSize(), 1u);
}
