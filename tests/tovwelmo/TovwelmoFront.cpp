// `tovwelmo` as users run it: a small front that answers the hook and the version itself and hands
// every other command, its arguments as given, to the full tool beside its real file.

#include "BuiltTool.hpp"
#include "core/common/ChildProcess.hpp"
#include "platform/Files.hpp"
#include "platform/fake/TempDir.hpp"
#include "tools/tovwelmo/Programs.hpp"

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace welmo;
using platform::fake::TempDir;
using testing_tovwelmo::toolPath;

namespace {

std::string fullToolPath() {
    return platform::joinPath(platform::parentPath(toolPath()), tovwelmo::kFullProgram);
}

std::string hookEvent() {
    return R"({"hook_event_name":"UserPromptSubmit","prompt":"build it"})";
}

// Each argument in brackets, so that empty ones and spaces show.
std::string bracketed(const std::vector<std::string>& args) {
    std::string out;
    for (const auto& a : args) {
        out += "[" + a + "]";
    }
    return out + "\n";
}

class TovwelmoFront : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!platform::pathExists(toolPath()) || !platform::pathExists(fullToolPath())) {
            GTEST_SKIP() << "no tool at " << toolPath();
        }
    }

    // A copy of the front in a folder of its own, beside whatever the test puts there.
    std::string frontIn(const std::string& folder) {
        platform::createDirectories(folder);
        std::string front = folder + "/tovwelmo";
        std::error_code ec;
        std::filesystem::copy_file(toolPath(), front, ec);
        EXPECT_FALSE(ec) << ec.message();
        return front;
    }

    // A stand-in program that prints its arguments, bracketed, and ends with 7.
    void standIn(const std::string& file, const std::string& marker) {
        EXPECT_TRUE(platform::writeFileAtomically(
            file,
            "#!/bin/sh\nprintf '" + marker +
                "'\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done\necho\nexit 7\n",
            0755));
    }

    ChildResult run(const std::string& program, std::vector<std::string> args,
                    std::optional<std::string> input = std::nullopt) {
        ChildSpec spec{program, std::move(args)};
        spec.environment = std::vector<std::string>{"XDG_DATA_HOME=" + tmp / "data", "HOME=" + tmp.path(),
                                                    "PATH=" + tmp / "decoys" + ":/usr/bin:/bin"};
        spec.input = std::move(input);
        spec.captureError = true;
        spec.timeout = std::chrono::seconds(60);
        return runChild(spec);
    }

    TempDir tmp;
};

} // namespace

// Every command but the two the front answers reaches the full tool with its arguments exactly as
// given, and the full tool's output and exit status are the command's.
TEST_F(TovwelmoFront, HandsEveryOtherCommandToTheFullToolWithItsArguments) {
    const std::string front = frontIn(tmp / "bin");
    standIn(tmp / "bin/tovwelmo-full", "full");
    standIn(tmp / "bin/tovwelmo-term-host", "host");
    const std::vector<std::vector<std::string>> handed = {
        {},
        {"status", "--line"},
        {"suggest-quit", "--reason", "two  spaces and 'quotes' \"too\"", "$HOME", "*"},
        {"answer", "--", "-1"},
        {"scan", ""},
        {"", "hook"},
        {"frobnicate", "a"},
        {"--help"},
        {"help", "hook"},
        {"hook", "--help"},
        {"hook", "-h"},
        {"HOOK"},
        {"--version", "extra"},
        {"version", "--help"},
        {"-v"},
        {"term-host", "--help"},
        {"term-host", ""},
        {"mcp", "line one\nline two"},
    };
    for (const auto& args : handed) {
        auto r = run(front, args);
        EXPECT_EQ(r.exitCode, 7) << bracketed(args) << r.error;
        EXPECT_EQ(r.output, "full" + bracketed(args));
        EXPECT_EQ(r.error, "");
    }
    // The session host alone goes straight to the host's own program.
    auto host = run(front, {"term-host"});
    EXPECT_EQ(host.exitCode, 7);
    EXPECT_EQ(host.output, "host[term-host]\n");
}

TEST_F(TovwelmoFront, AnswersTheHookAndTheVersionItself) {
    const std::string front = frontIn(tmp / "bin");
    standIn(tmp / "bin/tovwelmo-full", "full");
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--version"}, {"version"}}) {
        auto r = run(front, args);
        EXPECT_EQ(r.exitCode, 0) << args[0];
        EXPECT_EQ(r.output, "tovwelmo 2.0 (49)\n");
    }
    // Whatever follows it: the hook ignores its arguments.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"hook"}, {"hook", "--whatever"}, {"hook", "--help", "x"}}) {
        auto r = run(front, args, hookEvent());
        EXPECT_EQ(r.exitCode, 0) << bracketed(args);
        EXPECT_EQ(r.output, "") << bracketed(args);
        EXPECT_EQ(r.error, "");
    }
}

// What the user sees does not depend on which of the two programs answered.
TEST_F(TovwelmoFront, PrintsWhatTheFullToolPrints) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--help"},
        {"-h"},
        {"help", "status"},
        {"help", "hook"},
        {"hook", "--help"},
        {"frobnicate", "--now"},
        {"status", "--top", "many"},
        {"--version"},
        {"version"},
        {"--version", "extra"},
        {"term-host", "extra"},
        {"answer"},
    };
    for (const auto& args : cases) {
        auto viaFront = run(toolPath(), args, "");
        auto direct = run(fullToolPath(), args, "");
        EXPECT_EQ(viaFront.exitCode, direct.exitCode) << bracketed(args);
        EXPECT_EQ(viaFront.output, direct.output) << bracketed(args);
        EXPECT_EQ(viaFront.error, direct.error) << bracketed(args);
    }
    auto unknown = run(toolPath(), {"frobnicate"});
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_EQ(unknown.error, "error: unknown command \"frobnicate\"\n\"tovwelmo help\" lists the commands\n");
}

// The full tool becomes the front's own process, with the front's command line, so a process
// listing shows `tovwelmo mcp` as the AI tool started it.
TEST_F(TovwelmoFront, TheFullToolRunsInTheFrontsProcessWithItsCommandLine) {
    int in[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const std::string tool = toolPath();
    std::vector<std::string> env = {"XDG_DATA_HOME=" + tmp / "data", "HOME=" + tmp.path(),
                                    "PATH=/usr/bin:/bin"};
    std::vector<char*> argv = {const_cast<char*>(tool.c_str()), const_cast<char*>("mcp"), nullptr};
    std::vector<char*> envp;
    for (auto& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);

    const std::string proc = "/proc/" + std::to_string(pid);
    std::string exe;
    std::string cmdline;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        std::error_code ec;
        exe = std::filesystem::read_symlink(proc + "/exe", ec).string();
        // The kernel names the new program before it lays out its arguments: until then the
        // command line reads empty.
        cmdline = platform::readFile(proc + "/cmdline").value_or("");
        if (exe == std::filesystem::canonical(fullToolPath()).string() && !cmdline.empty()) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(exe, std::filesystem::canonical(fullToolPath()).string());
    EXPECT_EQ(cmdline, tool + std::string(1, '\0') + "mcp" + std::string(1, '\0'));

    ::close(in[1]); // the MCP server ends with its input
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Through a link in another folder (as `integration connect` makes ~/.local/bin/tovwelmo) the
// front finds the full tool beside its real file; a program of that name beside the link or on
// PATH never runs.
TEST_F(TovwelmoFront, ReachedThroughALinkFindsTheFullToolBesideItsRealFile) {
    platform::createDirectories(tmp / "decoys");
    const std::string trace = tmp / "decoy-ran";
    ASSERT_TRUE(platform::writeFileAtomically(tmp / "decoys/tovwelmo-full",
                                              "#!/bin/sh\necho \"$@\" > '" + trace + "'\nexit 7\n", 0755));
    const std::string link = tmp / "decoys/tovwelmo";
    ASSERT_EQ(::symlink(toolPath().c_str(), link.c_str()), 0);

    auto r = run(link, {"help", "status"});
    EXPECT_EQ(r.exitCode, 0) << r.error;
    EXPECT_EQ(r.output.rfind("usage: tovwelmo status", 0), 0u) << r.output;
    EXPECT_FALSE(platform::pathExists(trace));
}

// A front without its full tool, or with one it cannot start, says so and fails; the hook and the
// version need nothing beside it.
TEST_F(TovwelmoFront, WithoutARunnableFullToolSaysSoAndFails) {
    struct Case {
        std::string name;
        std::function<void(const std::string& file)> make; // the full tool's file, or none
        std::string error;
    };
    const std::vector<Case> cases = {
        {"missing", [](const std::string&) {},
         "error: the full tool program tovwelmo-full is missing from the tool's folder\n"},
        {"not executable",
         [](const std::string& file) {
             ASSERT_TRUE(platform::writeFileAtomically(file, "#!/bin/sh\n", 0644));
         },
         "error: the full tool program tovwelmo-full is missing from the tool's folder\n"},
        {"a folder", [](const std::string& file) { platform::createDirectories(file); },
         "error: the full tool program tovwelmo-full is missing from the tool's folder\n"},
        {"not a program",
         [](const std::string& file) {
             ASSERT_TRUE(platform::writeFileAtomically(file, "\x01\x02 no program", 0755));
         },
         "error: cannot start the full tool {file}: Exec format error\n"},
    };
    for (const auto& c : cases) {
        const std::string folder = tmp / ("lone-" + std::to_string(&c - cases.data()));
        const std::string front = frontIn(folder);
        const std::string full = folder + "/tovwelmo-full";
        c.make(full);
        std::string error = c.error;
        if (auto at = error.find("{file}"); at != std::string::npos) {
            error.replace(at, 6, full);
        }
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"status"}, {"help"}, {}, {"hook", "--help"}}) {
            auto r = run(front, args);
            EXPECT_EQ(r.exitCode, 1) << c.name << " " << bracketed(args);
            EXPECT_EQ(r.output, "") << c.name;
            EXPECT_EQ(r.error, error) << c.name;
        }
        auto version = run(front, {"--version"});
        EXPECT_EQ(version.exitCode, 0) << c.name;
        EXPECT_EQ(version.output, "tovwelmo 2.0 (49)\n");
        auto hook = run(front, {"hook"}, hookEvent());
        EXPECT_EQ(hook.exitCode, 0) << c.name;
        EXPECT_EQ(hook.error, "") << c.name;
    }
}

// A status file that is a FIFO no one writes: the hook's read must not wait on it. It ends with 0
// and prints nothing, within its deadline (the child's own limit here is only a backstop).
TEST_F(TovwelmoFront, HookEndsQuietlyWhenTheStatusFileIsAFifo) {
    platform::createDirectories(tmp / "data/TovikWelmo", 0700);
    ASSERT_EQ(::mkfifo((tmp / "data/TovikWelmo/status.json").c_str(), 0600), 0);
    for (const auto& event : {hookEvent(), std::string(R"({"hook_event_name":"SessionStart"})")}) {
        auto r = run(toolPath(), {"hook"}, event);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.output, "");
        EXPECT_EQ(r.error, "");
    }
}

// The link `integration connect` makes, and the AI tools' settings, name the front, not the full
// tool that carries the command out.
TEST_F(TovwelmoFront, IntegrationConnectLinksTheFront) {
    auto r = run(toolPath(), {"integration", "connect"});
    ASSERT_EQ(r.exitCode, 0) << r.error;
    std::error_code ec;
    auto target = std::filesystem::read_symlink(tmp / ".local/bin/tovwelmo", ec);
    ASSERT_FALSE(ec) << ec.message() << "\n" << r.output;
    EXPECT_EQ(target.string(), std::filesystem::canonical(toolPath()).string());
    EXPECT_EQ(platform::readFile(tmp / ".claude/settings.json").value_or("").find(tovwelmo::kFullProgram),
              std::string::npos);
}
