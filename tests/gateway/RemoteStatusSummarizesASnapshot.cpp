// The load summary a paired device shows, built from one snapshot.
#include "RemoteCore/RemoteOp.hpp"
#include "core/common/Json.hpp"
#include "term/gateway/RemoteStatusSummary.hpp"

#include <gtest/gtest.h>

using namespace welmo;

namespace {

// Builds an AppGroup with pid 500 and 12.5% CPU fixed, and derives its bundle path and ID from the
// name: "Mail" gives "/Applications/Mail.app" and "com.example.Mail". The category defaults to
// userApp.
AppGroup group(std::string name, uint64_t memoryBytes, ProcessCategory category = ProcessCategory::userApp) {
    AppGroup g;
    g.name = name;
    g.bundlePath = "/Applications/" + name + ".app";
    g.bundleID = "com.example." + name;
    g.mainPid = 500;
    g.cpuPercent = 12.5;
    g.memoryBytes = memoryBytes;
    g.category = category;
    return g;
}

// Memory is chosen in whole binary units: 17'179'869'184 bytes is 16 GiB, 8'589'934'592 is 8 GiB
// and 536'870'912 is 0.5 GiB. The summary's figures can then be compared exactly.
WelmoSnapshot snapshot() {
    WelmoSnapshot s;
    s.metrics.cpu.usage = 0.25;
    s.metrics.cpu.logicalCores = 8;
    s.metrics.cpu.freeCores = 6.0;
    s.metrics.memory.totalBytes = 17'179'869'184;
    s.metrics.memory.usedBytes = 8'589'934'592;
    s.metrics.memory.pressure = "warning";
    s.metrics.memory.swapUsedBytes = 536'870'912;
    // The "/" volume is put second on purpose, so a summary that just took the first volume would
    // report 4 rather than 100. Its 25 GiB sets diskFree.
    s.metrics.volumes = {{"/data", "Data", 4 * 1073741824LL, 1073741824LL},
                         {"/", "Root", 100 * 1073741824LL, 25 * 1073741824LL}};
    s.assessment.level = LoadLevel::busy;
    s.assessment.reasons = {"memory is getting tight"};
    s.assessment.reasonsRu = {"памяти становится мало"};
    return s;
}

} // namespace

TEST(RemoteStatusSummary, CopiesTheHeadlineFiguresInFixedUnits) {
    auto s = snapshot();
    s.apps = {group("Mail", 1'572'864), group("Tool", 1'048'575, ProcessCategory::system),
              group("Agent", 0, ProcessCategory::aiAgent)};
    ProcessSample task;
    task.pid = 77;
    task.name = "node";
    task.cpuPercent = 150;
    // 3 << 20 is exactly 3 MiB, which appears as the 3 in the expected RemoteTask.
    task.memoryBytes = 3 << 20;
    s.aiTasks = {task};
    // Taken a second early so the check on status.date still holds if the clock is coarse.
    auto before = Clock::now() - std::chrono::seconds(1);
    auto status = remoteStatus(s, "Студия");

    EXPECT_GE(status.date, before);
    EXPECT_EQ(status.macName, "Студия");
    EXPECT_EQ(status.level, "busy");
    EXPECT_EQ(status.reasons, std::vector<std::string>{"memory is getting tight"});
    EXPECT_EQ(status.reasonsRu, std::vector<std::string>{"памяти становится мало"});
    EXPECT_EQ(status.cpu, 0.25);
    EXPECT_EQ(status.freeCores, 6.0);
    EXPECT_EQ(status.cores, 8);
    EXPECT_EQ(status.memoryTotal, 16.0);
    EXPECT_EQ(status.memoryUsed, 8.0);
    EXPECT_EQ(status.swap, 0.5);
    EXPECT_EQ(status.pressure, "warning");
    // The volume at "/" wherever it stands in the list.
    EXPECT_EQ(status.diskTotal, 100.0);
    EXPECT_EQ(status.diskFree, 25.0);
    ASSERT_EQ(status.apps.size(), 3u);
    // A userApp comes out quittable and not ai. The next lines show that system is neither and
    // that aiAgent is ai but not quittable.
    EXPECT_EQ(status.apps[0],
              (RemoteApp{"Mail", "com.example.Mail", "/Applications/Mail.app", 500, 12.5, 1, true, false}));
    EXPECT_EQ(status.apps[1].memoryMB, 0);
    EXPECT_FALSE(status.apps[1].quittable);
    EXPECT_FALSE(status.apps[1].ai);
    EXPECT_FALSE(status.apps[2].quittable);
    EXPECT_TRUE(status.apps[2].ai);
    EXPECT_EQ(status.aiTasks, (std::vector<RemoteTask>{{77, "node", 150, 3}}));
}

// Twenty of each list go in. Only indices 0 to 11 survive, in their original order, so the last
// task's pid is 100 + 11 = 111.
TEST(RemoteStatusSummary, KeepsTheFirstTwelveOfEachList) {
    auto s = snapshot();
    for (int i = 0; i < 20; ++i) {
        s.apps.push_back(group("App" + std::to_string(i), 0));
        ProcessSample task;
        task.pid = 100 + i;
        s.aiTasks.push_back(task);
    }
    auto status = remoteStatus(s, "Mac");
    ASSERT_EQ(status.apps.size(), 12u);
    EXPECT_EQ(status.apps.front().name, "App0");
    EXPECT_EQ(status.apps.back().name, "App11");
    ASSERT_EQ(status.aiTasks.size(), 12u);
    EXPECT_EQ(status.aiTasks.back().pid, 111);
    // The base snapshot has no apps, and that yields an empty list rather than a failure.
    EXPECT_TRUE(remoteStatus(snapshot(), "Mac").apps.empty());
}

TEST(RemoteStatusSummary, AbsentPartsStayAbsentAndNoVolumeGivesZero) {
    struct Row {
        const char* what;
        std::function<void(WelmoSnapshot&)> change;
        std::function<void(const RemoteStatus&, const std::string& json)> check;
    };
    // Each row changes one part of a fresh snapshot, then checks both the summary and its JSON.
    const std::vector<Row> rows = {
        {"no health report", [](WelmoSnapshot& s) { s.health.reset(); },
         [](const RemoteStatus& r, const std::string& json) {
             EXPECT_FALSE(r.health);
             // An absent optional must be left out of the JSON entirely, not written as null.
             EXPECT_EQ(json.find("\"health\""), std::string::npos);
         }},
        {"a health score of 0",
         [](WelmoSnapshot& s) {
             s.health.emplace();
             s.health->score = 0;
         },
         [](const RemoteStatus& r, const std::string& json) {
             EXPECT_EQ(r.health, 0);
             // A score of 0 must still be encoded, which separates "no report" from "zero".
             EXPECT_NE(json.find("\"health\":0"), std::string::npos);
         }},
        {"no sensor report", [](WelmoSnapshot& s) { s.sensors.reset(); },
         [](const RemoteStatus& r, const std::string& json) {
             EXPECT_FALSE(r.cpuCelsius);
             EXPECT_EQ(json.find("cpuCelsius"), std::string::npos);
         }},
        {"a sensor report without a processor temperature", [](WelmoSnapshot& s) { s.sensors.emplace(); },
         [](const RemoteStatus& r, const std::string&) { EXPECT_FALSE(r.cpuCelsius); }},
        {"a processor temperature",
         [](WelmoSnapshot& s) {
             s.sensors.emplace();
             s.sensors->cpuCelsius = 61.5;
         },
         [](const RemoteStatus& r, const std::string&) { EXPECT_EQ(r.cpuCelsius, 61.5); }},
        {"no volume", [](WelmoSnapshot& s) { s.metrics.volumes.clear(); },
         [](const RemoteStatus& r, const std::string& json) {
             EXPECT_EQ(r.diskFree, 0);
             EXPECT_EQ(r.diskTotal, 0);
             // With no volume, the zero disk figures are still written to the JSON rather than
             // dropped.
             EXPECT_NE(json.find("\"diskFree\":0"), std::string::npos);
         }},
        {"no volume at / takes the first", [](WelmoSnapshot& s) { s.metrics.volumes.pop_back(); },
         [](const RemoteStatus& r, const std::string&) { EXPECT_EQ(r.diskTotal, 4.0); }},
        {"the level critical", [](WelmoSnapshot& s) { s.assessment.level = LoadLevel::critical; },
         [](const RemoteStatus& r, const std::string&) { EXPECT_EQ(r.level, "critical"); }},
        {"the level overloaded", [](WelmoSnapshot& s) { s.assessment.level = LoadLevel::overloaded; },
         [](const RemoteStatus& r, const std::string&) { EXPECT_EQ(r.level, "overloaded"); }},
    };
    for (const auto& row : rows) {
        // Labels any failure inside this loop iteration with the row's description.
        SCOPED_TRACE(row.what);
        auto s = snapshot();
        row.change(s);
        auto status = remoteStatus(s, "Mac");
        auto json = json::encode(status);
        // Encoding can fail; ASSERT stops before *json is read from an empty result.
        ASSERT_TRUE(json);
        row.check(status, *json);
    }
}

TEST(RemoteStatusSummary, TwoSummariesOfOneSnapshotDifferOnlyInTheDate) {
    auto s = snapshot();
    auto a = remoteStatus(s, "Mac");
    auto b = remoteStatus(s, "Mac");
    // The date is copied across so the equality compares every other field.
    b.date = a.date;
    EXPECT_EQ(a, b);
}
