// `tovwelmo status` finds its caller's agent by a walk up its ancestors, which names each of them
// as a read of the whole table does, also where a program was started through a link under another
// name than its file's: the walk looks for the start path only where the names differ, the table
// read always.

#include "core/monitor/Classifier.hpp"
#include "core/monitor/ProcessTable.hpp"
#include "core/monitor/Session.hpp"
#include "core/store/WelmoStore.hpp"
#include "platform/fake/TempDir.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace welmo;
using namespace std::string_literals;
using platform::fake::TempDir;

namespace {

struct Proc {
    int32_t pid;
    int32_t ppid;
    std::string comm;
    std::string exe; // a file under the test's folder
    std::vector<std::string> arguments;
};

void put(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// A /proc tree under `root` whose processes run files under `files`, see the machine's own root and
// find bare names along `files`/bin.
void build(const std::string& root, const std::string& files, const std::vector<Proc>& procs, int era) {
    put(root + "/proc/stat", "cpu  1 0 1 1 0 0 0 0 0 0\nbtime 1797082182\n");
    const std::string me = std::to_string(::getuid());
    for (const auto& p : procs) {
        const std::string dir = root + "/proc/" + std::to_string(p.pid);
        const uint64_t start = uint64_t(era) * 1'000'000 + uint64_t(p.pid);
        put(dir + "/stat", std::to_string(p.pid) + " (" + p.comm + ") S " + std::to_string(p.ppid) +
                               " 1 1 0 -1 4194304 0 0 0 0 5 5 0 0 20 0 1 0 " + std::to_string(start) +
                               " 1000 10 0 0 0 0 0 0 0 0 0 0 0 0 17 0 0 0 0 0 0\n");
        put(dir + "/status", "Name:\t" + p.comm + "\nPPid:\t" + std::to_string(p.ppid) + "\nUid:\t" + me +
                                 "\t" + me + "\t" + me + "\t" + me + "\nRssAnon:\t 100 kB\n");
        std::string line;
        for (const auto& a : p.arguments) {
            line += a + '\0';
        }
        put(dir + "/cmdline", line);
        put(dir + "/environ", "HOME=/nowhere\0PATH="s + files + "/bin\0"s);
        put(dir + "/ns/mnt", "");
        put(dir + "/comm", p.comm + "\n");
        std::filesystem::create_symlink(p.exe, dir + "/exe");
        std::filesystem::create_symlink("/", dir + "/root");
        std::filesystem::create_symlink(files, dir + "/cwd");
    }
}

std::optional<int32_t> fromWholeTable(const std::shared_ptr<const platform::ProcessInfo>& info, int32_t pid) {
    platform::ScopedOverride slot(platform::processInfoSlot(), info);
    return Classifier(WelmoConfig::defaults(), ProcessTable::read(2.0), pid, info).myAgent;
}

} // namespace

TEST(AgentFoundUnderItsStartName, TheWalkNamesAncestorsAsTheTableDoes) {
    TempDir tmp;
    WelmoStore::setDirectory(tmp / "store");
    const std::string files = tmp / "files";
    // An agent's program behind a link named after the agent, as its installer leaves it, and
    // programs whose file bears the name they are started under.
    const std::string versioned = files + "/opt/claude/versions/2.1.0";
    put(versioned, "");
    put(files + "/usr/bash", "");
    put(files + "/usr/tovwelmo", "");
    put(files + "/usr/node", "");
    std::filesystem::create_directories(files + "/bin");
    std::filesystem::create_symlink(versioned, files + "/bin/claude");
    std::filesystem::create_symlink(versioned, files + "/bin/other-name");

    const Proc shell{200, 150, "bash", files + "/usr/bash", {"bash"}};
    const Proc caller{300, 200, "tovwelmo", files + "/usr/tovwelmo", {"tovwelmo", "status"}};
    struct Case {
        const char* what;
        Proc top;
        std::optional<int32_t> agent;
    };
    const std::vector<Case> cases = {
        {"started by a bare name found along the search path", {150, 1, "2.1.0", versioned, {"claude"}}, 150},
        {"started by the link's whole path",
         {150, 1, "2.1.0", versioned, {files + "/bin/claude", "-c"}},
         150},
        {"started by a path relative to its folder", {150, 1, "2.1.0", versioned, {"./bin/claude"}}, 150},
        {"started under a link of another name", {150, 1, "2.1.0", versioned, {"other-name"}}, std::nullopt},
        {"a name that leads to no file", {150, 1, "2.1.0", versioned, {"claude-gone"}}, std::nullopt},
        {"a login shell's name", {150, 1, "bash", files + "/usr/bash", {"-bash"}}, std::nullopt},
        {"an interpreter under its own name",
         {150,
          1,
          "node",
          files + "/usr/node",
          {"node", "/usr/lib/node_modules/@anthropic-ai/claude-code/cli.js"}},
         150},
    };
    int era = 1;
    for (const auto& c : cases) {
        TempDir root;
        build(root.path(), files, {c.top, shell, caller}, era++);
        auto info = platform::makeLinuxProcessInfo(root.path());
        const auto walked = Session::agentAmongAncestors(WelmoConfig::defaults(), caller.pid, *info);
        EXPECT_EQ(walked, c.agent) << c.what;
        EXPECT_EQ(walked, fromWholeTable(info, caller.pid)) << c.what;
    }
}
