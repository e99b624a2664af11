// Stopping on a process table of the test's making: who may stop what, in which order, what is
// logged, and what is never signalled.

#include "core/ai/AIProcessControl.hpp"
#include "core/store/StoreJson.hpp"
#include "platform/Signals.hpp"
#include "platform/fake/FakeProcessInfo.hpp"
#include "platform/fake/FakeSignals.hpp"
#include "platform/fake/TempDir.hpp"

#include <atomic>
#include <csignal>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace welmo;
using platform::fake::FakeProcess;
using platform::fake::FakeProcessInfo;
using platform::fake::FakeSignals;
using platform::fake::TempDir;

namespace {

// Far above the pids of this machine's processes, so none of them is the test itself.
constexpr int32_t kAgent = 4190001;      // "welmoagent", the caller's agent
constexpr int32_t kOtherAgent = 4190002; // another live session
constexpr int32_t kGoneAgent = 4190099;  // named by the lineage, no longer running
constexpr int32_t kTask = 4190010;       // kTask → kChild → kGrandchild, all the caller's
constexpr int32_t kChild = 4190011;
constexpr int32_t kGrandchild = 4190012;
constexpr int32_t kOtherTask = 4190020;
constexpr int32_t kOwnersApp = 4190030;
constexpr int32_t kSystem = 4190031;
constexpr int32_t kOtherUser = 4190032;
constexpr int32_t kAIApp = 4190033;
constexpr int32_t kMCP = 4190034;
constexpr int32_t kOrphan = 4190040;       // adopted, the lineage names the gone agent
constexpr int32_t kAdoptedOther = 4190041; // adopted, the lineage names the other live agent
constexpr int32_t kForgedApp = 4190042;    // an owner's app the lineage claims for the gone agent
constexpr int32_t kForgedSystem = 4190043; // a system program the lineage claims likewise
constexpr int32_t kTree = 4190050;         // kTree → kPlumbing (not a task) → kTreeLeaf
constexpr int32_t kPlumbing = 4190051;
constexpr int32_t kTreeLeaf = 4190052;
// Every fake process shares this start time. The lineage keys below are built from (pid, kStart),
// so an entry matches a process only while its start time is unchanged.
constexpr uint64_t kStart = 1'800'000'000;

// Fake processes belong to this uid by default. me() + 1 is used for another user's process.
uint32_t me() {
    return uint32_t(::getuid());
}

// The name is the path's last component, cut to 15 characters, and refusal messages quote it. The
// optional argument becomes argv[1]; it is the only thing separating the task "build.js" from the
// MCP "mcp-server.js".
FakeProcess process(int32_t ppid, const std::string& path, std::string arguments = "", uint32_t uid = me()) {
    FakeProcess p;
    p.basics.name = path.substr(path.rfind('/') + 1).substr(0, 15);
    p.basics.ppid = ppid;
    p.basics.uid = uid;
    p.basics.startTime = kStart;
    std::vector<std::string> args{path};
    if (!arguments.empty()) {
        args.push_back(arguments);
    }
    p.commandLine = platform::ProcessCommandLine{path, args};
    p.usage = platform::ProcessUsage{1000, 4096};
    return p;
}

// The fake table, with every start time moved on once `shifted` is set: every pid then belongs to
// another process than the one the table was read with.
class ShiftingProcessInfo final : public platform::ProcessInfo {
  public:
    FakeProcessInfo inner;
    std::atomic<bool> shifted{false};

    std::vector<int32_t> allPids() const override { return inner.allPids(); }
    std::optional<platform::ProcessBasics> basics(int32_t pid) const override {
        auto b = inner.basics(pid);
        // Once the flag is set, each reading reports kStart + 1. A re-check of a process against
        // its earlier reading then sees a different identity for every pid.
        if (b && shifted) {
            b->startTime += 1;
        }
        return b;
    }
    std::optional<platform::ProcessCommandLine> commandLine(int32_t pid) const override {
        return inner.commandLine(pid);
    }
    std::optional<std::vector<platform::KernelProcess>> kernelProcesses() const override {
        return inner.kernelProcesses();
    }
    bool isReaper(int32_t pid) const override { return inner.isReaper(pid); }
    // With no responsibility query and each pid responsible for itself, decisions rest only on
    // parent links, names and the lineage.
    bool hasResponsibilityQuery() const override { return false; }
    int32_t responsiblePid(int32_t pid) const override { return pid; }
    // Reports this test's uid whatever the inner fake holds, so every process made with me()
    // counts as the caller's user's.
    uint32_t currentUid() const override { return me(); }
};

class Stop : public ::testing::Test {
  protected:
    void SetUp() override {
        // Set first, so that the lineage written below and every action logged during the test go
        // to this test's directory.
        WelmoStore::setDirectory(tmp / "store");
        auto& t = info->inner.processes;
        t[kAgent] = process(1, "/opt/agents/welmoagent");
        t[kOtherAgent] = process(1, "/opt/agents/welmoagent");
        t[kTask] = process(kAgent, "/usr/bin/node", "build.js");
        t[kChild] = process(kTask, "/usr/bin/cc");
        t[kGrandchild] = process(kChild, "/usr/bin/ld");
        t[kOtherTask] = process(kOtherAgent, "/usr/bin/make");
        t[kOwnersApp] = process(1, "/Applications/Notes.app/Contents/MacOS/Notes");
        t[kSystem] = process(1, "/usr/bin/pipewire");
        t[kOtherUser] = process(1, "/home/other/bin/tool", "", me() + 1);
        t[kAIApp] = process(1, "/Applications/Claude.app/Contents/MacOS/Claude");
        t[kMCP] = process(kAgent, "/usr/bin/node", "mcp-server.js");
        t[kOrphan] = process(1, "/home/o/.nvm/bin/node", "watch.js");
        t[kAdoptedOther] = process(1, "/home/o/.nvm/bin/node", "serve.js");
        t[kForgedApp] = process(1, "/Applications/Mail.app/Contents/MacOS/Mail");
        t[kForgedSystem] = process(1, "/usr/bin/gnome-shell");
        t[kTree] = process(kAgent, "/usr/bin/make");
        t[kPlumbing] = process(kTree, "/usr/bin/node", "mcp-bridge");
        t[kTreeLeaf] = process(kPlumbing, "/usr/bin/cc");
        // Each pid must be registered with the fake signals, or a send to it could not be
        // recorded.
        for (const auto& [pid, p] : t) {
            signals->add(pid);
        }
        // The orphan's key names an agent that is not running; the adopted one names the other
        // live agent. The last two claim an owner's app and a system program for the gone agent.
        WelmoStore::writeLineage({
            {processKey(kOrphan, kStart), kGoneAgent},
            {processKey(kAdoptedOther, kStart), kOtherAgent},
            {processKey(kForgedApp, kStart), kGoneAgent},
            {processKey(kForgedSystem, kStart), kGoneAgent},
        });
        // Installed through optionals so that TearDown can restore both global slots explicitly.
        infoInstalled.emplace(platform::processInfoSlot(), info);
        signalsInstalled.emplace(platform::signalsSlot(), signals);
        // Agents and AI apps are recognised by these names: "welmoagent" matches both agent
        // entries, and "Claude" the AI app.
        config.agentCommands = {"welmoagent"};
        config.aiApps = {"Claude"};
    }
    void TearDown() override {
        infoInstalled.reset();
        signalsInstalled.reset();
    }
    // The second argument stays false, which in these tests gives SIGTERM. "tidy up" becomes the
    // logged detail. A nullopt caller acts as the owner, logged with actor "owner".
    StopResult stop(int32_t pid, std::optional<int32_t> caller, bool descendants = true) {
        return AIProcessControl::stop(pid, false, descendants, "tidy up", caller, config);
    }
    TempDir tmp;
    std::shared_ptr<ShiftingProcessInfo> info = std::make_shared<ShiftingProcessInfo>();
    std::shared_ptr<FakeSignals> signals = std::make_shared<FakeSignals>();
    std::optional<platform::ScopedOverride<const platform::ProcessInfo>> infoInstalled;
    std::optional<platform::ScopedOverride<const platform::Signals>> signalsInstalled;
    WelmoConfig config;
};

std::string refusal(const std::string& name, int32_t pid, const std::string& why) {
    return "Refused to stop " + name + " (pid " + std::to_string(pid) + "): " + why;
}

// The fixed reasons that refusal messages end with. Each case below expects one of them verbatim.
const std::string kOwnersText =
    "it is the owner's app/process, not started by an AI agent. Propose it with suggest_quit_apps instead.";
const std::string kSystemText = "it is a system process or belongs to another user.";
const std::string kAgentText = "it is an AI tool itself (agent CLI or AI app).";
const std::string kChainText = "it is an MCP server or part of the process chain running this tool.";

// The reason quotes the agent pid that the refused process is attributed to.
std::string otherSession(const std::string& name, int32_t pid, const std::string& agent) {
    return refusal(name, pid,
                   "it belongs to another live AI session (agent pid " + agent +
                       "). Do not disturb it; wait_for_capacity or ask the owner.");
}

} // namespace

TEST_F(Stop, RefusalsSignalNothingAndNameTheRefusedPid) {
    // The test itself, as the start of the caller's own chain.
    info->inner.processes[int32_t(::getpid())] = process(1, "/usr/bin/test-runner");
    struct Case {
        int32_t pid;
        std::optional<int32_t> caller;
        std::string message;
    };
    const std::vector<Case> cases = {
        {kOwnersApp, kAgent, refusal("Notes", kOwnersApp, kOwnersText)},
        {kOwnersApp, std::nullopt, refusal("Notes", kOwnersApp, kOwnersText)},
        {kSystem, kAgent, refusal("pipewire", kSystem, kSystemText)},
        {kOtherUser, std::nullopt, refusal("tool", kOtherUser, kSystemText)},
        {kAIApp, kAgent, refusal("Claude", kAIApp, kAgentText)},
        {kOtherAgent, kAgent, refusal("welmoagent", kOtherAgent, kAgentText)},
        {kMCP, kAgent, refusal("node", kMCP, kChainText)},
        {int32_t(::getpid()), std::nullopt, refusal("test-runner", int32_t(::getpid()), kChainText)},
        {kOtherTask, kAgent, otherSession("make", kOtherTask, std::to_string(kOtherAgent))},
        {kAdoptedOther, kAgent, otherSession("node", kAdoptedOther, std::to_string(kOtherAgent))},
        // What the lineage claims for an owner's app or a system program does not hold for an AI tool.
        {kForgedApp, kAgent, refusal("Mail", kForgedApp, kOwnersText)},
        {kForgedSystem, kAgent, refusal("gnome-shell", kForgedSystem, kSystemText)},
    };
    // A refusal is not ok, stops nothing, lists the target as still running, sends no signal and
    // logs nothing.
    for (const auto& c : cases) {
        auto r = stop(c.pid, c.caller);
        EXPECT_FALSE(r.ok) << c.pid;
        EXPECT_EQ(r.message, c.message) << c.pid;
        EXPECT_TRUE(r.stopped.empty()) << c.pid;
        EXPECT_EQ(r.stillRunning, std::vector<int32_t>{c.pid}) << c.pid;
    }
    EXPECT_TRUE(signals->sent().empty());
    EXPECT_TRUE(WelmoStore::readActions(12).empty());
}

TEST_F(Stop, UnknownPidIsNoProcess) {
    // An unknown pid, 0 and -1 all give the same answer. Unlike a refusal, both lists are left
    // empty.
    for (int32_t pid : {4190777, 0, -1}) {
        auto r = stop(pid, kAgent);
        EXPECT_EQ(r, (StopResult{false, "No process with pid " + std::to_string(pid) + ".", {}, {}}));
    }
    EXPECT_TRUE(signals->sent().empty());
}

TEST_F(Stop, PidOneIsNeverSignalledEvenWhenTheTableHangsItBelowATask) {
    // A table only a broken or planted reading gives: pid 1 as this user's child of an AI task.
    info->inner.processes[1] = process(kGrandchild, "/sbin/init");
    signals->add(1);
    auto r = stop(kTask, kAgent);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.stopped, (std::vector<int32_t>{kGrandchild, kChild, kTask}));
    // Stopped directly, even by the owner, pid 1 is refused as a system process.
    EXPECT_EQ(stop(1, std::nullopt).message, refusal("init", 1, kSystemText));
    for (const auto& [pid, sig] : signals->sent()) {
        EXPECT_GT(pid, 1);
    }
}

TEST_F(Stop, TreeGoesLeavesFirstAndEachSignalIsLogged) {
    // Signals go from the deepest descendant up to the target, so children never outlive the
    // parent they were stopped under.
    auto r = stop(kTask, kAgent);
    EXPECT_EQ(
        r, (StopResult{true, "Sent SIGTERM to 3 process(es); 3 exited.", {kGrandchild, kChild, kTask}, {}}));
    EXPECT_EQ(signals->sent(), (std::vector<std::pair<int32_t, int>>{
                                   {kGrandchild, SIGTERM}, {kChild, SIGTERM}, {kTask, SIGTERM}}));
    // Newest first, so the log reads in reverse signal order: kTask, then kChild, then
    // kGrandchild.
    auto log = WelmoStore::readActions(12); // newest first
    ASSERT_EQ(log.size(), 3u);
    const std::vector<std::pair<int32_t, std::string>> expected = {
        {kTask, "node"}, {kChild, "cc"}, {kGrandchild, "ld"}};
    for (size_t i = 0; i < log.size(); ++i) {
        EXPECT_EQ(log[i].actor, "ai");
        EXPECT_EQ(log[i].kind, "stop_ai_process");
        EXPECT_EQ(log[i].pid, expected[i].first);
        EXPECT_EQ(log[i].name, expected[i].second);
        EXPECT_EQ(log[i].detail, "SIGTERM; tidy up");
    }
}

TEST_F(Stop, WalkPassesThroughWhatItMayNotStop) {
    // kPlumbing is itself left running, but the walk continues beneath it, so kTreeLeaf is still
    // stopped.
    auto r = stop(kTree, kAgent);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.stopped, (std::vector<int32_t>{kTreeLeaf, kTree}));
    EXPECT_FALSE(signals->ended(kPlumbing));

    // With descendants off, only the target is signalled and its child keeps running.
    auto alone = stop(kChild, kAgent, false);
    EXPECT_EQ(alone.stopped, std::vector<int32_t>{kChild});
    EXPECT_FALSE(signals->ended(kGrandchild));
}

TEST_F(Stop, ParentLinksThatLoopEndTheWalk) {
    // kTask → kChild → kGrandchild → kTask: only a broken reading gives this. kGrandchild counts as
    // a reaper, so the lineage still makes kTask a task of the agent.
    info->inner.processes[kTask].basics.ppid = kGrandchild;
    info->inner.reapers = {1, kGrandchild};
    WelmoStore::writeLineage({{processKey(kTask, kStart), kAgent}});
    // The walk stops at the cycle instead of looping, and signals kTask once.
    auto r = stop(kTask, std::nullopt);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.stopped, std::vector<int32_t>{kTask});
    EXPECT_EQ(signals->sent(), (std::vector<std::pair<int32_t, int>>{{kTask, SIGTERM}}));
}

TEST_F(Stop, OwnerStopsAnySessionAndAnyoneStopsOrphans) {
    // The owner may stop a task of another live session, and the log names the owner as the actor.
    auto owner = stop(kOtherTask, std::nullopt);
    EXPECT_TRUE(owner.ok);
    EXPECT_EQ(owner.stopped, std::vector<int32_t>{kOtherTask});
    EXPECT_EQ(WelmoStore::readActions(1).at(0).actor, "owner");

    // An agent may stop a process whose lineage names an agent that is no longer running. That
    // stop is logged as the AI's.
    auto orphan = stop(kOrphan, kAgent);
    EXPECT_TRUE(orphan.ok);
    EXPECT_EQ(orphan.stopped, std::vector<int32_t>{kOrphan});
    EXPECT_EQ(WelmoStore::readActions(1).at(0).actor, "ai");

    // The owner's stop buttons act on the application's own reading of the lineage.
    EXPECT_TRUE(stop(kForgedApp, std::nullopt).ok);
}

TEST_F(Stop, IdentityChangedWhileCheckingIsNeverSignalled) {
    // The flag flips on the first signal about to be sent. From then on every pid reads as a
    // different process.
    signals->onHold([this](int32_t) { info->shifted = true; });
    auto r = stop(kTask, kAgent);
    EXPECT_TRUE(r.ok);
    // The skipped pids are listed leaf first, and they count neither as stopped nor as still
    // running.
    EXPECT_EQ(r.message, "Sent SIGTERM to 0 process(es); 0 exited. Not signalled: 4190012, 4190011, 4190010 "
                         "\xE2\x80\x94 ended while checking (the pid may now be another process).");
    EXPECT_TRUE(r.stopped.empty());
    EXPECT_TRUE(r.stillRunning.empty());
    EXPECT_TRUE(signals->sent().empty());
    EXPECT_TRUE(WelmoStore::readActions(12).empty());
}

TEST_F(Stop, FailedSignalIsInNeitherList) {
    // The process would end on SIGTERM, but sending is not permitted.
    signals->add(kOrphan, {.endsOn = {SIGTERM}, .permitted = false});
    auto r = stop(kOrphan, kAgent);
    // A failed send leaves the pid out of both lists and logs nothing, while the call as a whole
    // still reports ok.
    EXPECT_EQ(r, (StopResult{true, "Sent SIGTERM to 0 process(es); 0 exited.", {}, {}}));
    EXPECT_TRUE(WelmoStore::readActions(12).empty());
}

TEST(StopResultJson, KeysSortedAndAllRequired) {
    StopResult r{true, "Sent SIGKILL to 1 process(es); 1 exited.", {812}, {}};
    EXPECT_EQ(
        *WelmoStore::encode(r),
        R"({"message":"Sent SIGKILL to 1 process(es); 1 exited.","ok":true,"stillRunning":[],"stopped":[812]})");
    EXPECT_EQ(WelmoStore::decode<StopResult>(*WelmoStore::encode(r)), r);
    // Removing any one of the four keys makes decoding fail instead of filling in a default.
    for (const char* key : {"ok", "message", "stopped", "stillRunning"}) {
        auto j = welmo::json::toValue(r);
        j.erase(key);
        EXPECT_FALSE(WelmoStore::decode<StopResult>(welmo::json::write(j))) << key;
    }
}
