/*
 * Checks how Compact::process, Compact::longCPU and Compact::appGroup turn a process sample, a
 * long CPU run and an application group into small maps. Each result is checked either key by key
 * or as a whole jsonText string. In the whole strings the keys come out in alphabetical order, not
 * in the order the fields are set. The session label depends on the sample's agent pid and on the
 * caller pid passed as the second argument.
 */
#include "core/compact/CompactEntries.hpp"
#include "tests/monitor/Snapshots.hpp"

#include <gtest/gtest.h>

using namespace welmo;

using namespace test_snapshots;
using Compact::jsonText;

TEST(CompactProcess, SessionAndKillability) {
    // Each row holds the category, agent pid, orphan flag and caller pid, then the expected
    // session and killability: only aiTask rows are ever killable, and then only when the agent is
    // the caller or the task is orphaned, even with the caller unknown.
    struct Case {
        const char* what;
        ProcessCategory category;
        std::optional<int32_t> agentPid;
        bool orphaned;
        std::optional<int32_t> caller;
        const char* session; // nullptr: no key
        bool killable;
    };
    const Case cases[] = {
        {"own task", ProcessCategory::aiTask, 500, false, 500, "yours", true},
        {"orphan", ProcessCategory::aiTask, 400, true, 500, "orphaned", true},
        {"orphan, caller unknown", ProcessCategory::aiTask, 400, true, std::nullopt, "orphaned", true},
        {"other agent's task", ProcessCategory::aiTask, 400, false, 500, "other", false},
        {"caller unknown", ProcessCategory::aiTask, 400, false, std::nullopt, "other", false},
        {"no agent", ProcessCategory::aiTask, std::nullopt, false, 500, nullptr, false},
        {"agent's plumbing", ProcessCategory::aiInfra, 500, false, 500, "yours", false},
        {"orphaned user app", ProcessCategory::userApp, std::nullopt, true, 500, nullptr, false},
    };
    for (const auto& c : cases) {
        auto p = sample(900, "node", c.category, 12.34, 1572863);
        p.agentPid = c.agentPid;
        p.orphaned = c.orphaned;
        auto m = Compact::process(p, c.caller);
        EXPECT_EQ(m["killable_by_ai"], c.killable) << c.what;
        // Without an agent pid neither session nor agent_pid appears, so a null session marks the
        // rows whose keys must be missing.
        if (c.session) {
            EXPECT_EQ(m["session"], c.session) << c.what;
            EXPECT_EQ(m["agent_pid"], *c.agentPid) << c.what;
        } else {
            EXPECT_FALSE(m.contains("session")) << c.what;
            EXPECT_FALSE(m.contains("agent_pid")) << c.what;
        }
    }
}

TEST(CompactProcess, FieldsAndCommandCut) {
    auto p = sample(903, "clang", ProcessCategory::aiTask, 12.34, 1572863);
    p.appName = "Xcode";
    p.arguments = "";
    // 12.34 prints as 12.3, and 1572863 bytes, just under 1.5 MiB, print as memory_mb 1. Empty
    // arguments give no command key, and the unknown caller leaves the task not killable.
    EXPECT_EQ(
        jsonText(Compact::process(p, std::nullopt)),
        R"({"app":"Xcode","category":"ai_task","cpu_percent":12.3,"killable_by_ai":false,"memory_mb":1,)"
        R"("name":"clang","pid":903})");

    // A command of 160 characters stays whole; at 161 it keeps the first 160 and ends in an
    // ellipsis.
    p.arguments = std::string(160, 'a');
    EXPECT_EQ(Compact::process(p, 1)["command"], p.arguments);
    p.arguments = std::string(161, 'a');
    EXPECT_EQ(Compact::process(p, 1)["command"], std::string(160, 'a') + "\u2026");
    // "é" written as e and a combining accent is one character: 160 of them stay whole.
    std::string accented;
    for (int i = 0; i < 160; ++i) {
        accented += "e\u0301";
    }
    p.arguments = accented;
    EXPECT_EQ(Compact::process(p, 1)["command"], accented);
    // One more letter makes 161 characters, so the cut falls after the 160th accented e and not
    // inside one of them.
    p.arguments = accented + "\u0436";
    EXPECT_EQ(Compact::process(p, 1)["command"], accented + "\u2026");
}

TEST(CompactProcess, LongRunningSession) {
    auto task = longRunning(812, "node", ProcessCategory::aiTask, 97.46, 14);
    EXPECT_EQ(jsonText(Compact::longCPU(task, 500)),
              R"({"average_cpu_percent":97.5,"category":"ai_task","minutes":14,"name":"node","pid":812,)"
              R"("session":"other"})");
    task.agentPid = 500;
    EXPECT_EQ(Compact::longCPU(task, 500)["session"], "yours");
    EXPECT_EQ(Compact::longCPU(task, std::nullopt)["session"], "other");
    // Orphaned wins over a matching caller: pid 500 is both the agent and the caller here, yet the
    // session reads orphaned.
    task.orphaned = true;
    EXPECT_EQ(Compact::longCPU(task, 500)["session"], "orphaned");
    auto app = longRunning(77, "Xcode", ProcessCategory::userApp, 99.9, 30);
    app.appName = "Xcode";
    auto m = Compact::longCPU(app, 500);
    // A userApp gets no session key but carries its app name.
    EXPECT_FALSE(m.contains("session"));
    EXPECT_EQ(m["app"], "Xcode");
}

TEST(CompactProcess, ApplicationEntry) {
    AppGroup g{"Xcode",
               "/Applications/Xcode.app",
               std::nullopt,
               410,
               7,
               123.45,
               3221225472 + 1048575,
               ProcessCategory::userApp};
    // 3221225472 + 1048575 bytes is 3 GiB plus one byte short of a MiB, yet memory_mb is 3072, so
    // the part below a whole MiB is dropped; 123.45 prints as 123.5. With no bundle ID there is no
    // bundle_id key.
    EXPECT_EQ(jsonText(Compact::appGroup(g)),
              R"({"category":"user_app","cpu_percent":123.5,"main_pid":410,"memory_mb":3072,"name":"Xcode",)"
              R"("processes":7})");
    g.bundleID = "com.apple.dt.Xcode";
    EXPECT_EQ(Compact::appGroup(g)["bundle_id"], "com.apple.dt.Xcode");
}
