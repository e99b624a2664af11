/*
 * Builds a fixed table of fake process readings and checks how Classifier sorts each process into
 * a category. The table holds a caller kSelf under a bash that a claude agent started, another
 * user's claude, children and re-parented processes of agents, app bundles and a two-pid loop of
 * parent links. make() hands the table, the caller's pid and a fake process info whose reapers are
 * pid 1 and kUserManager. Re-parented verdicts depend on that reaper set. The tests cover verdicts
 * with and without a lineage pid, the caller's chain and agent, bundle lookup, configured agents
 * and apps, agent name matching and explanation text.
 */
#include "core/monitor/Classifier.hpp"
#include "platform/fake/FakeProcessInfo.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

using namespace welmo;

namespace {

using Cat = ProcessCategory;
using V = Classifier::Verdict;

// kMe is the real uid, so readings count as this user's; kOther differs by one and marks pid 100
// as another user's.
const uint32_t kMe = uint32_t(::getuid());
const uint32_t kOther = kMe + 1;
constexpr int32_t kSelf = 900;
// Stands in for the user's systemd --user; make() lists it as a reaper next to pid 1.
constexpr int32_t kUserManager = 1500;

ProcessReading proc(int32_t pid, int32_t ppid, std::string name, std::string path, std::string args = {},
                    uint32_t uid = kMe, int32_t responsible = 0) {
    ProcessReading r;
    r.pid = pid;
    r.ppid = ppid;
    r.uid = uid;
    r.name = std::move(name);
    r.path = std::move(path);
    // An empty argument string falls back to the path, and a zero responsible pid makes the
    // process its own responsible one; only 801 names another, 800.
    r.arguments = args.empty() ? r.path : std::move(args);
    r.startTime = 1'700'000'000;
    r.responsiblePid = responsible ? responsible : pid;
    return r;
}

Classifier::Readings machine() {
    std::vector<ProcessReading> all = {
        proc(kUserManager, 1, "systemd", "/usr/lib/systemd/systemd", "/usr/lib/systemd/systemd --user"),
        // The caller runs under a shell that an agent started.
        proc(898, kUserManager, "claude", "/home/o/.local/bin/claude"),
        proc(899, 898, "bash", "/bin/bash"),
        proc(kSelf, 899, "tovwelmo", "/opt/tovwelmo/bin/tovwelmo", "tovwelmo status"),
        proc(100, 1, "claude", "/home/o/.local/bin/claude", "claude", kOther),
        proc(500, kUserManager, "claude", "/home/o/.local/bin/claude"),
        proc(501, 500, "clang", "/usr/bin/clang", "clang -c a.c"),
        proc(502, 500, "make", "/usr/bin/make"),
        proc(503, 502, "cc1", "/usr/lib/gcc/cc1"),
        proc(504, 500, "node", "/usr/bin/node", "node /srv/github-MCP-server/index.js"),
        proc(505, 500, "Mcp-Proxy", "/opt/bin/Mcp-Proxy", "/opt/bin/Mcp-Proxy --stdio"),
        proc(510, kUserManager, "node", "/usr/bin/node",
             "node /usr/lib/node_modules/@openai/codex/bin/codex.js"),
        proc(511, kUserManager, "node", "/usr/bin/node", "node server.js"),
        proc(512, kUserManager, "python3.12", "/usr/bin/python3.12",
             "python3.12 /home/o/.venv/bin/aider-chat"),
        proc(513, kUserManager, "Node", "/opt/homebrew/bin/Node", "Node @openai/codex"),
        proc(600, kUserManager, "vim", "/usr/bin/vim"),
        proc(700, 1, "cargo", "/home/o/.cargo/bin/cargo", "cargo build"),
        proc(701, 1, "cargo", "/home/o/.cargo/bin/cargo", "cargo test"),
        proc(702, 1, "cargo", "/home/o/.cargo/bin/cargo", "cargo run"),
        proc(703, kUserManager, "cargo", "/home/o/.cargo/bin/cargo", "cargo doc"),
        proc(704, 1600, "sleep", "/usr/bin/sleep", "sleep 100"),
        proc(705, 1, "sleep", "/usr/bin/sleep", "sleep 100"),
        proc(1600, kUserManager, "tmux", "/usr/bin/tmux"),
        proc(800, kUserManager, "Cursor", "/Applications/Cursor.app/Contents/MacOS/Cursor"),
        proc(801, kUserManager, "helper", "/opt/cursor-tools/helper", "helper", kMe, 800),
        proc(802, kUserManager, "sim", "/Users/o/Library/Developer/CoreSimulator/Devices/X/data/sim"),
        proc(803, kUserManager, "launcher", "/usr/libexec/launcher"),
        proc(804, kUserManager, "rg", "/opt/homebrew/bin/rg"),
        proc(805, kUserManager, "kworker", ""),
        proc(806, kUserManager, "Finder", "/System/Library/CoreServices/Finder.app/Contents/MacOS/Finder"),
        proc(807, kUserManager, "Notes", "/Applications/Notes.app/Contents/MacOS/Notes"),
        proc(808, kUserManager, "LM Studio", "/Applications/LM Studio.app/Contents/MacOS/LM Studio"),
        // A reused pid can close a loop of parent links.
        proc(30, 31, "a", "/opt/a"),
        proc(31, 30, "b", "/opt/b"),
    };
    Classifier::Readings table;
    for (auto& r : all) {
        // Keyed by pid; every pid in the list is distinct, so no reading is dropped by emplace.
        table.emplace(r.pid, r);
    }
    return table;
}

Classifier make(WelmoConfig config = WelmoConfig::defaults()) {
    auto processes = std::make_shared<platform::fake::FakeProcessInfo>();
    // Only processes whose parent is 1 or kUserManager are treated as re-parented orphans whose
    // lineage pid is used.
    processes->reapers = {1, kUserManager};
    return Classifier(std::move(config), machine(), kSelf, processes);
}

} // namespace

TEST(Classifier, Verdicts) {
    auto c = make();
    struct Case {
        int32_t pid;
        // Lineage is an optional earlier agent pid. For 701 the parent is reaper 1 and 777 is
        // absent, so it is aiTask for 777 with the flag true. For 700, 500 is a live agent, so the
        // flag is false. For 704 the parent 1600 (tmux) is no reaper, so the lineage is ignored
        // and it is system.
        std::optional<int32_t> lineage;
        V verdict;
        const char* what;
    } cases[] = {
        {100, {}, {Cat::system}, "another user's claude is system"},
        {kSelf, {}, {Cat::aiInfra}, "the caller itself, neither agent nor AI app"},
        {899, {}, {Cat::aiInfra}, "the caller's shell"},
        {898, {}, {Cat::aiAgent}, "the agent above the caller"},
        {510, {}, {Cat::aiAgent}, "node running @openai/codex"},
        {511, {}, {Cat::system}, "plain node falls through to the path rules"},
        {512, {}, {Cat::aiAgent}, "python3.12 counts as an interpreter"},
        {513, {}, {Cat::userApp}, "Node with a capital is no interpreter"},
        {501, {}, {Cat::aiTask, 500, false}, "a compiler started by claude"},
        {503, {}, {Cat::aiTask, 500, false}, "a grandchild of claude"},
        {504, {}, {Cat::aiInfra, 500, false}, "MCP in the arguments, any case"},
        {505, {}, {Cat::aiInfra, 500, false}, "Mcp in the name"},
        {700, 500, {Cat::aiTask, 500, false}, "re-parented, lineage names a live agent"},
        {701, 777, {Cat::aiTask, 777, true}, "re-parented, the agent is gone"},
        {702, 600, {Cat::aiTask, 600, true}, "re-parented, the pid is no agent any more"},
        {703, 777, {Cat::aiTask, 777, true}, "adopted by the user's service manager"},
        {704, 777, {Cat::system}, "parent is no reaper: the lineage does not apply"},
        {705, {}, {Cat::system}, "re-parented without lineage: path rules"},
        {800, {}, {Cat::aiAgent}, "a Cursor bundle"},
        {808, {}, {Cat::aiAgent}, "an AI app whose name has a blank"},
        {801, {}, {Cat::aiAgent}, "no bundle, but Cursor is responsible for it"},
        {802, {}, {Cat::userApp}, "CoreSimulator belongs to the Simulator bundle"},
        {803, {}, {Cat::system}, "/usr/libexec without a bundle"},
        {804, {}, {Cat::userApp}, "/opt/homebrew/bin without a bundle"},
        {805, {}, {Cat::system}, "empty path"},
        {806, {}, {Cat::system}, "a bundle under /System/Library"},
        {807, {}, {Cat::userApp}, "an ordinary application"},
        {30, {}, {Cat::userApp}, "a loop in the parent links ends the walk"},
    };
    for (const auto& k : cases) {
        // Verdicts are read from c.readings, the table the classifier holds.
        EXPECT_EQ(c.verdict(c.readings.at(k.pid), k.lineage), k.verdict) << k.what;
    }
}

TEST(Classifier, SelfChainAndMyAgent) {
    auto c = make();
    // The chain climbs from kSelf through 899 and 898 and stops at kUserManager; pid 1,
    // kUserManager's parent, is left out. myAgent is the agent 898 in that chain.
    EXPECT_EQ(c.selfChain, (std::unordered_set<int32_t>{kSelf, 899, 898, kUserManager}));
    EXPECT_EQ(c.myAgent, 898);
    EXPECT_FALSE(c.selfChain.count(1));

    // A caller missing from the table is its own chain, with no agent.
    Classifier lone(WelmoConfig::defaults(), machine(), 4242);
    // With pid 4242 absent from the table, the chain holds only that pid and no agent is found.
    EXPECT_EQ(lone.selfChain, (std::unordered_set<int32_t>{4242}));
    EXPECT_EQ(lone.myAgent, std::nullopt);
}

TEST(Classifier, OwningBundle) {
    auto table = machine();
    struct Case {
        int32_t pid;
        std::optional<std::string> bundle;
    } cases[] = {
        {807, "/Applications/Notes.app"},
        {801, "/Applications/Cursor.app"},
        {802, "/Applications/Xcode.app/Contents/Developer/Applications/Simulator.app"},
        {804, std::nullopt},
        {805, std::nullopt},
    };
    for (const auto& k : cases) {
        // 801 has no bundle in its path but gets Cursor's through its responsible pid 800. 802's
        // CoreSimulator path maps to the Simulator bundle inside Xcode. A homebrew binary or an
        // empty path gives none.
        EXPECT_EQ(Classifier::owningBundle(table.at(k.pid), table), k.bundle) << k.pid;
    }
    // The command line names the bundle when the path does not.
    auto r = proc(9, 1, "x", "", "/Applications/Tool.app/Contents/MacOS/x --flag");
    // With an empty path, the bundle is taken from the first word of the arguments.
    EXPECT_EQ(Classifier::owningBundle(r, table), "/Applications/Tool.app");
}

TEST(Classifier, ConfigurationDecidesAgentsAndApps) {
    WelmoConfig config = WelmoConfig::defaults();
    // Configuration replaces the defaults: vim becomes an agent, claude stops being one, and with
    // no markers node 510 running codex falls back to the path rules as system.
    config.agentCommands = {"vim"};
    config.agentArgumentMarkers = {};
    // AI app names match bundle names without regard to case, also beyond ASCII, so "notes"
    // matches Notes and "ÄRZTE" matches ärzte.
    config.aiApps = {"notes", "ÄRZTE"};
    auto c = make(config);
    EXPECT_EQ(c.verdict(c.readings.at(600), {}).category, Cat::aiAgent);
    EXPECT_EQ(c.verdict(c.readings.at(500), {}).category, Cat::userApp) << "claude is no longer an agent";
    EXPECT_EQ(c.verdict(c.readings.at(510), {}).category, Cat::system) << "no markers, no interpreter agents";
    EXPECT_EQ(c.verdict(c.readings.at(807), {}).category, Cat::aiAgent);
    // Without case beyond ASCII too.
    auto umlaut = proc(890, kUserManager, "ärzte", "/Applications/ärzte.app/Contents/MacOS/ärzte");
    EXPECT_EQ(c.verdict(umlaut, {}).category, Cat::aiAgent);
}

// An agent is a command named whole, or an interpreter whose arguments carry a marker.
TEST(Classifier, AgentsByWholeNameOrMarkedInterpreter) {
    WelmoConfig config = WelmoConfig::defaults();
    // The byte-string commands test that matching works on whole names of non-ASCII bytes as well.
    config.agentCommands = {"vim", "\xC3\xA4rger", "v"};
    config.agentArgumentMarkers = {"--agent"};
    auto c = make(config);
    struct Case {
        const char* name;
        const char* arguments;
        bool agent;
    } cases[] = {
        {"vim", "vim", true},
        {"vi", "vi", false},
        {"vimdiff", "vimdiff", false},
        {"v", "v", true},
        {"\xC3\xA4rger", "x", true},
        {"\xC3\xA4rge", "x", false},
        {"", "", false},
        {"node", "node --agent", true},
        {"node", "node x", false},
        {"nodejs", "nodejs --agent", false},
        {"bun", "bun --agent", true},
        {"deno", "deno --agent", true},
        {"Python", "Python --agent", true},
        {"python3.12", "python3.12 --agent", true},
        {"pytho", "pytho --agent", false},
        {"npython", "npython --agent", false},
    };
    // Names must equal a command whole, so vi, vimdiff, a name one character short and the empty
    // name all fail. The interpreters node, bun and deno, or python in any case with an optional
    // version suffix, count only when the arguments carry the marker. nodejs, pytho and npython
    // are not interpreters.
    for (const auto& k : cases) {
        auto r = proc(700, 1, k.name, "/usr/bin/x", k.arguments);
        EXPECT_EQ(c.isAgentProcess(r), k.agent) << "'" << k.name << "' " << k.arguments;
    }
}

TEST(Classifier, Explanation) {
    auto c = make();
    // The explanation has a header line of name, pid, ppid and uid, then lines for path,
    // arguments, responsible pid and path, owning bundle and the agent flags, and finally an arrow
    // with the category, its agent and the caller's agent; "-" stands for an absent value.
    EXPECT_EQ(c.explanation(501),
              "clang pid 501 ppid 500 uid " + std::to_string(kMe) +
                  "\npath: /usr/bin/clang\nargs: clang -c a.c\nresponsible: 501 /usr/bin/clang"
                  "\nowning bundle: -\nagent CLI: false, AI app: false, agent ancestor: 500"
                  "\n→ ai_task (agent 500); my agent: 898");
    EXPECT_EQ(c.explanation(801),
              "helper pid 801 ppid 1500 uid " + std::to_string(kMe) +
                  "\npath: /opt/cursor-tools/helper\nargs: helper"
                  "\nresponsible: 800 /Applications/Cursor.app/Contents/MacOS/Cursor"
                  "\nowning bundle: /Applications/Cursor.app"
                  "\nagent CLI: false, AI app: true, agent ancestor: -\n→ ai_agent; my agent: 898");
    // A pid missing from the table gives this fixed text instead of an explanation.
    EXPECT_EQ(c.explanation(123456), "no such pid");
}
