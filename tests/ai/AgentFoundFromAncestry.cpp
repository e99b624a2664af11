// The caller's agent found by walking up its own ancestors gives what a classifier of the whole
// process table gives, on /proc trees of the test's making read through the Linux reader.

#include "core/monitor/Classifier.hpp"
#include "core/monitor/CommandLineText.hpp"
#include "core/monitor/ProcessTable.hpp"
#include "core/monitor/Session.hpp"
#include "core/store/WelmoStore.hpp"
#include "platform/fake/FakeProcessInfo.hpp"
#include "platform/fake/TempDir.hpp"

#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <unistd.h>
#include <utility>

using namespace welmo;
using platform::fake::TempDir;

namespace {

const uint32_t kMe = uint32_t(::getuid());
const uint32_t kOther = kMe == 0 ? 1000 : 0;

struct Proc {
    int32_t pid;
    int32_t ppid;
    std::string comm;
    std::string exe; // none when empty
    std::vector<std::string> arguments;
    uint32_t uid = kMe;
    bool kernelThread = false;
};

void put(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// One /proc tree; `era` moves every start time, so that no process is taken for one of an earlier
// tree (the table reader keeps command lines by pid and start time).
void build(const std::string& root, const std::vector<Proc>& procs, int era) {
    put(root + "/proc/stat", "cpu  1 0 1 1 0 0 0 0 0 0\nbtime 1797082182\n");
    for (const auto& p : procs) {
        const std::string dir = root + "/proc/" + std::to_string(p.pid);
        const uint64_t start = uint64_t(era) * 1'000'000 + uint64_t(p.pid);
        put(dir + "/stat", std::to_string(p.pid) + " (" + p.comm + ") S " + std::to_string(p.ppid) +
                               " 1 1 0 -1 " + std::to_string(p.kernelThread ? 0x00200000 : 0x00400000) +
                               " 0 0 0 0 5 5 0 0 20 0 1 0 " + std::to_string(start) +
                               " 1000 10 0 0 0 0 0 0 0 0 0 0 0 0 17 0 0 0 0 0 0\n");
        const std::string uid = std::to_string(p.uid);
        put(dir + "/status", "Name:\t" + p.comm + "\nPPid:\t" + std::to_string(p.ppid) + "\nUid:\t" + uid +
                                 "\t" + uid + "\t" + uid + "\t" + uid + "\nRssAnon:\t 100 kB\n");
        std::string line;
        for (const auto& a : p.arguments) {
            line += a + '\0';
        }
        put(dir + "/cmdline", line);
        if (!p.exe.empty()) {
            std::filesystem::create_symlink(p.exe, dir + "/exe");
        }
    }
}

std::optional<int32_t> fromWholeTable(const std::shared_ptr<const platform::ProcessInfo>& info, int32_t pid) {
    platform::ScopedOverride slot(platform::processInfoSlot(), info);
    return Classifier(WelmoConfig::defaults(), ProcessTable::read(2.0), pid, info).myAgent;
}

// The Linux reader, with something done just before one process's command line is read.
class Interrupted final : public platform::ProcessInfo {
  public:
    Interrupted(std::shared_ptr<const platform::ProcessInfo> inner, int32_t at, std::function<void()> event)
        : inner_(std::move(inner)), at_(at), event_(std::move(event)) {}
    std::vector<int32_t> allPids() const override { return inner_->allPids(); }
    std::optional<platform::ProcessBasics> basics(int32_t pid) const override { return inner_->basics(pid); }
    std::optional<platform::ProcessLink> link(int32_t pid) const override { return inner_->link(pid); }
    std::vector<platform::ProcessEntry> everyProcess() const override { return inner_->everyProcess(); }
    std::optional<std::vector<platform::KernelProcess>> kernelProcesses() const override {
        return inner_->kernelProcesses();
    }
    std::optional<platform::ProcessCommandLine> commandLine(int32_t pid) const override {
        if (pid == at_ && event_) {
            std::exchange(event_, nullptr)();
        }
        return inner_->commandLine(pid);
    }
    bool isReaper(int32_t pid) const override { return inner_->isReaper(pid); }
    bool hasResponsibilityQuery() const override { return false; }
    int32_t responsiblePid(int32_t pid) const override { return pid; }
    uint32_t currentUid() const override { return inner_->currentUid(); }

  private:
    std::shared_ptr<const platform::ProcessInfo> inner_;
    int32_t at_;
    mutable std::function<void()> event_;
};

class AgentFoundFromAncestry : public ::testing::Test {
  protected:
    void SetUp() override { WelmoStore::setDirectory(tmp / "store"); }
    TempDir tmp;
};

} // namespace

TEST_F(AgentFoundFromAncestry, SameAgentAsTheWholeTable) {
    const std::string marker = "/usr/lib/node_modules/@anthropic-ai/claude-code/cli.js";
    const Proc shell{200, 150, "bash", "/usr/bin/bash", {"bash"}};
    const Proc caller{300, 200, "tovwelmo", "/usr/bin/tovwelmo", {"tovwelmo", "status"}};
    struct Case {
        const char* what;
        std::vector<Proc> procs;
        std::optional<int32_t> agent;
        int32_t start = 300;
    };
    const std::vector<Case> cases = {
        {"a named agent above the shell",
         {{150, 1, "claude", "/usr/local/bin/claude", {"claude"}}, shell, caller},
         150},
        {"an interpreter running an agent",
         {{150, 1, "node", "/usr/bin/node", {"node", marker, "--resume"}}, shell, caller},
         150},
        {"the nearest of two agents",
         {{100, 1, "codex", "/usr/bin/codex", {"codex"}},
          {150, 100, "claude", "/usr/local/bin/claude", {"claude"}},
          shell,
          caller},
         150},
        {"the caller itself an agent",
         {{300, 200, "aider", "/usr/bin/aider", {"aider"}}, {200, 1, "bash", "/usr/bin/bash", {"bash"}}},
         300,
         300},
        {"the name from the program's path, not the kernel's",
         {{100, 1, "claude", "/usr/bin/node", {"node", "server.js"}},
          {150, 100, "MainThread", "/opt/x/gemini", {"gemini"}},
          shell,
          caller},
         150},
        {"a kernel name that hides the program",
         {{150, 1, "claude", "/usr/bin/node", {"node", "server.js"}}, shell, caller},
         std::nullopt},
        {"another user's process by its kernel name alone",
         {{100, 1, "claude", "/usr/bin/node", {"node"}, kOther},
          {150, 100, "node", "/usr/bin/node", {"node", marker}, kOther},
          shell,
          caller},
         100},
        {"no agent up to pid 1",
         {{1, 0, "claude", "/usr/local/bin/claude", {"claude"}},
          {150, 1, "sshd", "/usr/sbin/sshd", {"sshd"}},
          shell,
          caller},
         std::nullopt},
        {"a loop of parents without an agent",
         {{150, 200, "bash", "/usr/bin/bash", {"bash"}}, shell, caller},
         std::nullopt},
        {"a loop of parents through an agent",
         {{150, 200, "claude", "/usr/local/bin/claude", {"claude"}}, shell, caller},
         150},
        {"a parent missing from the table",
         {{100, 1, "claude", "/usr/local/bin/claude", {"claude"}},
          {200, 150, "bash", "/usr/bin/bash", {"bash"}},
          caller},
         std::nullopt},
        {"an agent missing its program and command line", {{150, 1, "claude", "", {}}, shell, caller}, 150},
    };
    int era = 1;
    for (const auto& c : cases) {
        TempDir root;
        build(root.path(), c.procs, era++);
        auto info = platform::makeLinuxProcessInfo(root.path());
        auto walked = Session::agentAmongAncestors(WelmoConfig::defaults(), c.start, *info);
        EXPECT_EQ(walked, c.agent) << c.what;
        EXPECT_EQ(walked, fromWholeTable(info, c.start)) << c.what;
    }
}

// A parent that ends while the walk is below it: the walk ends there, as a table read after its end
// would (its children then have a parent the table does not hold).
TEST_F(AgentFoundFromAncestry, AParentGoneMidWalkEndsIt) {
    TempDir root;
    build(root.path(),
          {{100, 1, "claude", "/usr/local/bin/claude", {"claude"}},
           {200, 100, "bash", "/usr/bin/bash", {"bash"}},
           {300, 200, "tovwelmo", "/usr/bin/tovwelmo", {"tovwelmo"}}},
          100);
    auto real = platform::makeLinuxProcessInfo(root.path());
    ASSERT_EQ(Session::agentAmongAncestors(WelmoConfig::defaults(), 300, *real), 100);
    Interrupted info(real, 200, [&] { std::filesystem::remove_all(root / "proc/100"); });
    EXPECT_EQ(Session::agentAmongAncestors(WelmoConfig::defaults(), 300, info), std::nullopt);
    EXPECT_EQ(fromWholeTable(real, 300), std::nullopt);
}

// The kept agent belongs to the process service it was found through: a test's table in the slot
// is asked again, whatever an earlier one gave.
TEST_F(AgentFoundFromAncestry, TheKeptAgentIsTheServicesItWasFoundThrough) {
    const int32_t me = int32_t(::getpid());
    auto table = [&](int32_t agent) {
        auto info = std::make_shared<platform::fake::FakeProcessInfo>();
        info->uid = kMe;
        auto add = [&](int32_t pid, int32_t ppid, const std::string& path) {
            platform::fake::FakeProcess p;
            p.basics.name = path.substr(path.rfind('/') + 1);
            p.basics.ppid = ppid;
            p.basics.uid = kMe;
            p.commandLine = platform::ProcessCommandLine{path, {path}};
            info->processes[pid] = p;
        };
        add(agent, 1, "/usr/local/bin/claude");
        add(me, agent, "/usr/bin/test_ai");
        return info;
    };
    const int32_t first = me == 4000 ? 4002 : 4000;
    const int32_t second = me == 4001 ? 4003 : 4001;
    {
        platform::ScopedOverride slot(platform::processInfoSlot(), table(first));
        EXPECT_EQ(Session::myAgent(), first);
        Session::settle(std::nullopt); // one is kept already
        EXPECT_EQ(Session::myAgent(), first);
    }
    {
        auto info = table(second);
        platform::ScopedOverride slot(platform::processInfoSlot(), info);
        EXPECT_EQ(Session::myAgent(), second);
        EXPECT_EQ(Session::myAgent(), second);
        // Found once: the second call reads nothing.
        EXPECT_EQ(info->basicsQueries.load(), 2);
    }
}

// Without the Unicode rules the walk answers where the cut of every command line that counts can be
// told from ASCII alone, the same as with them, and else says it cannot. Only an interpreter's
// command line counts: a shell's is never cut.
TEST_F(AgentFoundFromAncestry, WithoutUnicodeRulesAnAnswerOrNone) {
    const std::string marker = "/usr/lib/node_modules/@anthropic-ai/claude-code/cli.js";
    const std::string accent = "e\xCC\x81";
    struct Case {
        const char* what;
        std::vector<std::string> shellArguments;
        std::vector<std::string> nodeArguments;
        bool undecided;
    } cases[] = {
        {"short ASCII", {"bash", "-l"}, {"node", marker}, false},
        {"short, not ASCII", {"bash", "caf" + accent}, {"node", marker, "caf" + accent}, false},
        {"long ASCII", {"bash", std::string(600, 'x')}, {"node", marker, std::string(600, 'x')}, false},
        {"ASCII up to the cut", {"bash"}, {"node", marker, std::string(450, 'x') + accent}, false},
        {"not ASCII before the cut", {"bash"}, {"node", marker, accent + std::string(450, 'x')}, true},
        {"not ASCII before the cut of a shell's",
         {"bash", accent + std::string(450, 'x')},
         {"node", marker},
         false},
    };
    int era = 200;
    for (const auto& c : cases) {
        TempDir root;
        build(root.path(),
              {{100, 1, "node", "/usr/bin/node", c.nodeArguments},
               {200, 100, "bash", "/usr/bin/bash", c.shellArguments},
               {300, 200, "tovwelmo", "/usr/bin/tovwelmo", {"tovwelmo"}}},
              era++);
        auto info = platform::makeLinuxProcessInfo(root.path());
        auto walk =
            Session::walkAncestors(WelmoConfig::defaults(), 300, *info, welmo::joinArgumentsWithoutBreaks);
        EXPECT_EQ(walk.undecided, c.undecided) << c.what;
        if (!c.undecided) {
            EXPECT_EQ(walk.agent, 100) << c.what;
            auto line = info->commandLine(100);
            ASSERT_TRUE(line) << c.what;
            EXPECT_EQ(welmo::joinArgumentsWithoutBreaks(line->arguments),
                      welmo::joinArguments(line->arguments))
                << c.what;
        }
    }
}
