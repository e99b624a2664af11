// Stopping real processes: a task tree started by a test agent (a copy of the shell under a name
// from the agent commands), a task that ignores SIGTERM, and the test's own process chain.

#include "core/ai/AIProcessControl.hpp"
#include "core/monitor/ProcessTable.hpp"
#include "core/store/StoreJson.hpp"
#include "platform/Files.hpp"
#include "platform/ProcessInfo.hpp"
#include "platform/fake/StartedChild.hpp"
#include "platform/fake/TempDir.hpp"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace welmo;
using platform::fake::StartedChild;
using platform::fake::TempDir;

namespace {

const std::string kAgentName = "welmoagent";

class StopReal : public ::testing::Test {
  protected:
    void SetUp() override {
        WelmoStore::setDirectory(tmp / "store");
        agentFile = tmp / kAgentName;
        std::filesystem::copy_file("/bin/sh", agentFile);
        ::chmod(agentFile.c_str(), 0755);
        // The agent is known the way the owner names agents: in the store's "config.json".
        WelmoConfig named = WelmoConfig::defaults();
        named.agentCommands = {kAgentName};
        WelmoStore::saveJSON(named, WelmoStore::path("config.json"));
        config = WelmoConfig::load();
        ASSERT_EQ(config.agentCommands, std::vector<std::string>{kAgentName});
    }
    // The agent runs `script` and waits for what it started.
    std::unique_ptr<StartedChild> startAgent(const std::string& script) {
        return std::make_unique<StartedChild>(agentFile,
                                              std::vector<std::string>{kAgentName, "-c", script + " & wait"},
                                              tmp.path(), std::vector<std::string>{"PATH=/usr/bin:/bin"});
    }
    // The chain of first children below `pid`, once it is `depth` long (the shells need a moment).
    // Read from the system directly: the table under test keeps what it first read of a process,
    // and a loaded machine may show it a shell between its fork and its exec.
    static std::vector<int32_t> chainBelow(int32_t pid, size_t depth) {
        auto info = platform::processInfo();
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < until) {
            std::map<int32_t, platform::ProcessBasics> table;
            for (int32_t p : info->allPids()) {
                if (auto basics = info->basics(p)) {
                    table.emplace(p, std::move(*basics));
                }
            }
            std::vector<int32_t> chain;
            for (int32_t parent = pid; chain.size() < depth;) {
                auto child = std::find_if(table.begin(), table.end(),
                                          [&](const auto& e) { return e.second.ppid == parent; });
                if (child == table.end()) {
                    break;
                }
                chain.push_back(child->first);
                parent = child->first;
            }
            if (chain.size() == depth && table.at(chain.back()).name == "sleep") {
                return chain;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return {};
    }
    TempDir tmp;
    std::string agentFile;
    WelmoConfig config;
};

} // namespace

TEST_F(StopReal, TaskTreeOfTheAgentIsSignalledLeavesFirst) {
    // Each parent turns into a sleep of its own once its child ends, so none of them can end
    // on its own between two signals of the walk.
    auto agent = startAgent("sh -c 'sh -c \"sleep 300; exec sleep 300\"; exec sleep 300'");
    ASSERT_TRUE(*agent);
    auto chain = chainBelow(agent->pid(), 3); // A → B → C
    ASSERT_EQ(chain.size(), 3u);
    const int32_t a = chain[0], b = chain[1], c = chain[2];

    auto r = AIProcessControl::stop(a, false, true, "the build is stuck", agent->pid(), config);
    EXPECT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.message, "Sent SIGTERM to 3 process(es); 3 exited.");
    EXPECT_EQ(r.stopped, (std::vector<int32_t>{c, b, a}));
    EXPECT_TRUE(r.stillRunning.empty());

    auto log = WelmoStore::readActions(12);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].pid, a);
    EXPECT_EQ(log[1].pid, b);
    EXPECT_EQ(log[2].pid, c);
    EXPECT_EQ(log[2].name, "sleep");
    for (const auto& entry : log) {
        EXPECT_EQ(entry.kind, "stop_ai_process");
        EXPECT_EQ(entry.actor, "ai");
        EXPECT_EQ(entry.detail, "SIGTERM; the build is stuck");
    }
}

TEST_F(StopReal, TaskThatIgnoresTermIsReportedAndForceEndsIt) {
    auto agent = startAgent("sh -c 'trap \"\" TERM; exec sleep 300'");
    ASSERT_TRUE(*agent);
    auto chain = chainBelow(agent->pid(), 1);
    ASSERT_EQ(chain.size(), 1u);
    const int32_t task = chain[0];

    auto polite = AIProcessControl::stop(task, false, true, "stuck", agent->pid(), config);
    EXPECT_TRUE(polite.ok);
    EXPECT_EQ(polite.message,
              "Sent SIGTERM to 1 process(es); 0 exited. Still running: " + std::to_string(task) +
                  " \xE2\x80\x94 call again with force=true if needed.");
    EXPECT_TRUE(polite.stopped.empty());
    EXPECT_EQ(polite.stillRunning, std::vector<int32_t>{task});

    auto forced = AIProcessControl::stop(task, true, true, "stuck", agent->pid(), config);
    EXPECT_EQ(forced, (StopResult{true, "Sent SIGKILL to 1 process(es); 1 exited.", {task}, {}}));

    auto log = WelmoStore::readActions(12);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].detail, "SIGKILL; stuck");
    EXPECT_EQ(log[1].detail, "SIGTERM; stuck");
}

TEST_F(StopReal, OwnChainIsRefusedAndUnknownPidIsNoProcess) {
    for (int32_t own : {int32_t(::getpid()), int32_t(::getppid())}) {
        // The parent counts only when it runs as this user (not so under runuser or sudo).
        auto reading = ProcessTable::bsdInfo(own);
        if (own <= 1 || !reading || reading->uid != ::getuid()) {
            continue;
        }
        auto r = AIProcessControl::stop(own, false, true, "x", std::nullopt, config);
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.message.find("): it is an MCP server or part of the process chain running this tool."),
                  std::string::npos)
            << r.message;
        EXPECT_EQ(r.stillRunning, std::vector<int32_t>{own});
    }
    auto none = AIProcessControl::stop(0, false, true, "x", std::nullopt, config);
    EXPECT_EQ(none, (StopResult{false, "No process with pid 0.", {}, {}}));
}
