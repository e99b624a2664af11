#include "core/monitor/Classifier.hpp"
#include "core/store/WelmoStore.hpp"
#include "platform/Files.hpp"
#include "platform/fake/StartedChild.hpp"
#include "platform/fake/TempDir.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace welmo;

namespace {

class ExplainLive : public ::testing::Test {
  protected:
    // An empty store: the built-in configuration applies whatever this machine's user has set.
    void SetUp() override { WelmoStore::setDirectory(tmp / "store"); }
    platform::fake::TempDir tmp;
};

} // namespace

TEST_F(ExplainLive, TheCallerItself) {
    auto self = std::filesystem::read_symlink("/proc/self/exe").filename().string();
    auto text = Classifier::explain(::getpid());
    EXPECT_EQ(
        text.rfind(self + " pid " + std::to_string(::getpid()) + " ppid " + std::to_string(::getppid()), 0),
        0u)
        << text;
    // The caller is in its own chain and is neither an agent nor an AI application.
    EXPECT_NE(text.find("\n→ ai_infra; my agent: "), std::string::npos) << text;
    EXPECT_NE(text.back(), '\n');
}

TEST_F(ExplainLive, AMissingPid) {
    // pid_max itself is never handed out.
    auto max = platform::readFile("/proc/sys/kernel/pid_max");
    ASSERT_TRUE(max);
    EXPECT_EQ(Classifier::explain(std::stoi(*max)), "no such pid");
}

// An agent installed as a versioned file behind a "claude" link and started by that name from the
// search path is an agent, not a program named after its version.
TEST_F(ExplainLive, AnAgentStartedThroughALink) {
    const std::string bin = tmp / "bin";
    std::filesystem::create_directories(bin);
    std::filesystem::create_symlink("/bin/sleep", bin + "/claude");
    platform::fake::StartedChild agent(bin + "/claude", {"claude", "30"}, "", {"PATH=" + bin});
    ASSERT_TRUE(agent);

    auto table = ProcessTable::read(2.0);
    auto it = table.find(agent.pid());
    ASSERT_NE(it, table.end());
    EXPECT_EQ(it->second.path, bin + "/claude");
    EXPECT_EQ(it->second.name, "claude");
    WelmoConfig config;
    config.agentCommands = {"claude"};
    Classifier classifier(config, table, ::getpid());
    EXPECT_TRUE(classifier.isAgentProcess(it->second));
    EXPECT_EQ(classifier.verdict(it->second, std::nullopt).category, ProcessCategory::aiAgent);
}
