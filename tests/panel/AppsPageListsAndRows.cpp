// What the apps page lists and how its rows read: the cut of each list, the AI tasks worth a row,
// which rows carry a quit or stop button, and the stop the panel asks of the process control.

#include "Tovik_Welmo/panel/model/AppsPageTexts.hpp"
#include "Tovik_Welmo/panel/model/SystemPageTexts.hpp"
#include "Tovik_Welmo/requests/model/OwnerStop.hpp"

#include <cmath>
#include <gtest/gtest.h>

using namespace welmo;

namespace {

// Default figures for a program row: 12.4 percent CPU and 1610612736 bytes, which is 1.5 × 2^30.
// Rows built from them read "12%  1,5 ГБ".
AppGroup app(const std::string& name, ProcessCategory category, double cpu = 12.4,
             uint64_t memory = 1610612736) {
    AppGroup g;
    g.name = name;
    g.bundlePath = "/opt/" + name;
    g.category = category;
    g.cpuPercent = cpu;
    g.memoryBytes = memory;
    return g;
}

// Every task is an aiTask named node with the same command line. Only pid, CPU and memory vary.
ProcessSample task(int32_t pid, double cpu, uint64_t memory) {
    ProcessSample p;
    p.pid = pid;
    p.name = "node";
    p.arguments = "node build.js --watch";
    p.cpuPercent = cpu;
    p.memoryBytes = memory;
    p.category = ProcessCategory::aiTask;
    return p;
}

} // namespace

TEST(AppsPage, ListsAreCutInTheSnapshotsOrder) {
    std::vector<AppGroup> apps;
    // p0 is a system program and p1 to p6 are the owner's, so the cut below is tested as ignoring
    // category.
    for (int i = 0; i < 7; ++i) {
        apps.push_back(
            app("p" + std::to_string(i), i == 0 ? ProcessCategory::system : ProcessCategory::userApp));
    }
    // Of seven programs, only the first six are shown, in the order they came in.
    auto shown = programsShown(apps);
    ASSERT_EQ(shown.size(), 6u);
    EXPECT_EQ(shown.front().name, "p0") << "whatever the category";
    EXPECT_EQ(shown.back().name, "p5");
    EXPECT_TRUE(programsShown({}).empty());

    // Five long-running processes, pids 100 to 104. Only the first four are shown, ending at 103,
    // and no sample at all gives an empty list.
    std::vector<LongCPUProcess> busy(5);
    for (int i = 0; i < 5; ++i) {
        busy[size_t(i)].pid = 100 + i;
    }
    auto longShown = longRunningShown(busy);
    ASSERT_EQ(longShown.size(), 4u);
    EXPECT_EQ(longShown.back().pid, 103);
    EXPECT_TRUE(longRunningShown(std::nullopt).empty());
}

TEST(AppsPage, AnAITaskIsListedFromOnePercentOrAHundredMillionBytes) {
    struct Row {
        double cpu;
        uint64_t memory;
        bool listed;
    };
    // A task is listed at 1.0 percent CPU or more, or at 100000000 bytes or more. A CPU of NaN
    // does not count as busy.
    const Row rows[] = {
        {0.5, 99999999, false}, {0.5, 100000000, true}, {1.0, 0, true}, {0.99, 0, false}, {NAN, 0, false},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(aiTaskWorthListing(task(1, r.cpu, r.memory)), r.listed) << r.cpu << " " << r.memory;
    }
    std::vector<ProcessSample> tasks;
    for (int i = 0; i < 9; ++i) {
        // Nine tasks, pids 200 to 208. Pid 201 has 0.1 percent and no memory, so it is filtered
        // out before the cut to six. That leaves 200 and 202 to 206.
        tasks.push_back(task(200 + i, i == 1 ? 0.1 : 5, 0));
    }
    auto shown = aiTasksShown(tasks);
    ASSERT_EQ(shown.size(), 6u);
    EXPECT_EQ(shown[0].pid, 200);
    EXPECT_EQ(shown[1].pid, 202) << "the quiet one is passed over";
    EXPECT_EQ(shown[5].pid, 206);
}

TEST(AppsPage, ProgramRowsTagAIAndOfferQuitOnlyForTheOwnersPrograms) {
    struct Row {
        ProcessCategory category;
        bool tag, quit;
    };
    // Only the owner's programs (userApp) get a quit button, and only aiAgent gets the AI tag.
    // aiInfra, aiTask and system get neither.
    const Row rows[] = {
        {ProcessCategory::userApp, false, true},  {ProcessCategory::aiAgent, true, false},
        {ProcessCategory::aiInfra, false, false}, {ProcessCategory::aiTask, false, false},
        {ProcessCategory::system, false, false},
    };
    for (const auto& r : rows) {
        auto row = programRowText(app("Editor", r.category));
        EXPECT_EQ(row.aiTag, r.tag);
        EXPECT_EQ(row.quitButton, r.quit);
        EXPECT_EQ(row.figures, "12%  1,5 ГБ");
        EXPECT_EQ(row.bundlePath, "/opt/Editor");
    }
    // 0.4 percent shows as 0%, and 5 × 1048576 bytes as 5 МБ.
    EXPECT_EQ(programRowText(app("Small", ProcessCategory::userApp, 0.4, 5 * 1048576)).figures, "0%  5 МБ");
}

TEST(AppsPage, LongRunningRowsCutTheAverageAndNameTheProgram) {
    struct Row {
        ProcessCategory category;
        std::optional<std::string> appName;
        double average;
        int64_t minutes;
        std::string name, figures;
        bool stop;
    };
    // The average is cut, not rounded: 87.9 gives 87% and 99.99 gives 99%, while NaN shows as
    // "—%". appName replaces the process name only for the owner's programs, so the aiTask row
    // keeps firefox-bin. Only aiTask rows carry the stop button and the AI tag.
    const Row rows[] = {
        {ProcessCategory::userApp, "Firefox", 87.9, 12, "Firefox", "87% · 12 мин", false},
        {ProcessCategory::userApp, std::nullopt, 99.99, 5, "firefox-bin", "99% · 5 мин", false},
        {ProcessCategory::aiTask, "Ignored", 250.5, 61, "firefox-bin", "250% · 61 мин", true},
        {ProcessCategory::system, std::nullopt, NAN, 7, "firefox-bin", "—% · 7 мин", false},
    };
    for (const auto& r : rows) {
        LongCPUProcess p;
        p.pid = 77;
        p.name = "firefox-bin";
        p.category = r.category;
        p.appName = r.appName;
        p.averageCPU = r.average;
        p.minutes = r.minutes;
        auto row = longRunningRowText(p);
        EXPECT_EQ(row.name, r.name);
        EXPECT_EQ(row.figures, r.figures);
        EXPECT_EQ(row.stopButton, r.stop);
        EXPECT_EQ(row.aiTag, r.stop);
        EXPECT_EQ(row.pid, 77);
    }
}

TEST(AppsPage, AITaskRowShowsThePidAndTheCommandLine) {
    // 37.6 percent reads 38% here, and 250 × 1048576 bytes reads 250 МБ. The pid is shown as "pid
    // 4242".
    auto row = aiTaskRowText(task(4242, 37.6, 250 * 1048576));
    EXPECT_EQ(row, (AITaskRowText{4242, "node", "node build.js --watch", "pid 4242", "38%  250 МБ"}));
}

TEST(AppsPage, TheStopIsTheOwnersPoliteStopWithDescendants) {
    struct Call {
        int32_t pid;
        bool force, descendants;
        std::string reason;
        std::optional<int32_t> agent;
        std::vector<std::string> agents;
    };
    std::vector<Call> calls;
    OwnerStopServices services;
    services.loadConfig = [] {
        WelmoConfig c = WelmoConfig::defaults();
        c.agentCommands = {"welmoagent"};
        return c;
    };
    services.stop = [&](int32_t pid, bool force, bool descendants, const std::string& reason,
                        std::optional<int32_t> agent, const WelmoConfig& config) {
        calls.push_back({pid, force, descendants, reason, agent, config.agentCommands});
        return StopResult{false, "Refused", {}, {pid}};
    };
    // stopForOwner calls services.stop exactly once and passes its refusal back through result.ok.
    // The stop is not forced and takes the descendants. It gives the fixed reason, names no agent
    // and uses the configuration loadConfig returned.
    auto result = stopForOwner(321, services);
    EXPECT_FALSE(result.ok);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].pid, 321);
    EXPECT_FALSE(calls[0].force);
    EXPECT_TRUE(calls[0].descendants);
    EXPECT_EQ(calls[0].reason, "остановлено владельцем из меню Tovik Welmo");
    EXPECT_FALSE(calls[0].agent) << "the owner may stop the task of any session";
    EXPECT_EQ(calls[0].agents, std::vector<std::string>{"welmoagent"}) << "the store's configuration";
}

namespace {

// A process names itself: every row keeps its name to one line that nothing in it can turn
// around, while the record the buttons act on stays as it was.
TEST(AppsPage, EveryRowShowsAProcessNameOnOneLine) {
    // A newline, a right-to-left override (U+202E) and an escape character (0x1B). Each one
    // becomes U+FFFD in the shown name, and every other character stays.
    const std::string hostile = "up\ndate\u202Egnp.exe\x1b[0m";
    const std::string shown = "up\uFFFDdate\uFFFDgnp.exe\uFFFD[0m";
    EXPECT_EQ(programRowText(app(hostile, ProcessCategory::userApp)).name, shown);
    LongCPUProcess p;
    p.name = hostile;
    EXPECT_EQ(longRunningRowText(p).name, shown);
    // For the owner's program the row shows appName instead of the process name, and that name is
    // cleaned the same way.
    p.category = ProcessCategory::userApp;
    p.appName = hostile;
    EXPECT_EQ(longRunningRowText(p).name, shown);
    auto t = task(9, 5, 0);
    t.name = hostile;
    EXPECT_EQ(aiTaskRowText(t).name, shown);
    // The zombie summary names the parent with the most zombies, and its name is cleaned the same
    // way.
    ZombieReport zombies{2, {{4, hostile, 2}}};
    EXPECT_EQ(zombieParentText(zombies), " · больше всего у " + shown + " (2)");
}

} // namespace
