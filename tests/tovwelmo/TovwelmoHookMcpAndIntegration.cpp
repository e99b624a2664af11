// The hook, the MCP server's tools and `tovwelmo integration`: the hook answers from the status
// file alone and always ends at once with 0; each MCP tool answers what the matching command does.

#include "BuiltTool.hpp"
#include "core/common/ChildProcess.hpp"
#include "core/compact/CompactStatus.hpp"
#include "core/store/StatusFile.hpp"
#include "core/store/WelmoStore.hpp"
#include "platform/fake/TempDir.hpp"
#include "tests/commands/Captured.hpp"
#include "tests/common/ScopedProcessState.hpp"
#include "tests/mcp/ServedOverAPipe.hpp"
#include "tests/monitor/Snapshots.hpp"
#include "tests/tovwelmo/StandInSources.hpp"
#include "tools/tovwelmo/Commands.hpp"

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <spawn.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace welmo;
using platform::fake::TempDir;
using testing_tovwelmo::toolPath;

namespace {

using Steady = std::chrono::steady_clock;

WelmoSnapshot freshSnapshot() {
    auto s = test_snapshots::busyMachine();
    s.metrics.timestamp = welmo::Clock::now();
    return s;
}

tovwelmo::HookSources statusOf(std::optional<WelmoSnapshot> s) {
    return {[s] { return s; }};
}

struct Captured {
    FILE* out;
    char* text = nullptr;
    size_t size = 0;
    Captured() : out(::open_memstream(&text, &size)) {}
    // A stream nobody took is closed here: its buffer and the stream itself are the test's.
    ~Captured() {
        if (out != nullptr) {
            std::fclose(out);
        }
        std::free(text);
    }
    std::string take() {
        std::fclose(out);
        out = nullptr;
        return std::string(text, size);
    }
};

} // namespace

TEST(TovwelmoHook, AnswersSessionStartPromptAndNoEventFromAFreshStatusOnly) {
    const auto s = freshSnapshot();
    const auto line = Compact::statusLine(s);
    struct Case {
        std::string event;
        bool fresh;
        std::optional<std::string> answer;
    };
    const std::vector<Case> cases = {
        {R"({"hook_event_name":"SessionStart","source":"startup"})", true, line},
        {R"({"hook_event_name":"UserPromptSubmit","prompt":"build it"})", true, line},
        {R"({"hook_event_name":"PreToolUse","tool_name":"Bash"})", true, std::nullopt},
        {R"({"hook_event_name":"SessionStart"})", false, std::nullopt},
        {"{}", true, std::nullopt},
        // No event is no AI tool's event: the hook itself answers a person who typed it (below).
        {"", true, std::nullopt},
        {" \n", true, std::nullopt},
        {"not json", true, std::nullopt},
        {R"(["SessionStart"])", true, std::nullopt},
        {R"({"hook_event_name":5})", true, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tovwelmo::hookAnswer(c.event, statusOf(c.fresh ? std::optional(s) : std::nullopt)),
                  c.answer)
            << c.event;
    }
}

// Typed on a terminal, the hook waits for no event: the line comes at once, or a word that there is
// no load to show; it ends with 0 either way.
TEST(TovwelmoHook, OnATerminalItAnswersAtOnce) {
    int pty = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(pty, 0);
    ASSERT_EQ(::grantpt(pty), 0);
    ASSERT_EQ(::unlockpt(pty), 0);
    int terminal = ::open(::ptsname(pty), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(terminal, 0);
    const auto limit = std::chrono::seconds(20);
    for (bool fresh : {true, false}) {
        const auto s = freshSnapshot();
        Captured out, err;
        auto start = Steady::now();
        EXPECT_EQ(tovwelmo::hook(terminal, statusOf(fresh ? std::optional(s) : std::nullopt),
                                 {out.out, err.out}, limit),
                  0);
        EXPECT_LT(Steady::now() - start, limit / 2) << "it waited for an event";
        EXPECT_EQ(out.take(), fresh ? Compact::statusLine(s) + "\n" : "");
        EXPECT_EQ(
            err.take(),
            fresh ? ""
                  : "tovwelmo: no load to show: Tovik Welmo has not written its status in the last 20 s\n");
    }
    ::close(terminal);
    ::close(pty);
}

// An AI tool's input left open with nothing on it by the deadline is a late event, not a person
// asking: the tool gets nothing, on neither stream, whatever the event would have been.
TEST(TovwelmoHook, AnInputLeftOpenWithNothingOnItGetsNothing) {
    const auto s = freshSnapshot();
    int in[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    Captured out, err;
    EXPECT_EQ(tovwelmo::hook(in[0], statusOf(s), {out.out, err.out}, std::chrono::milliseconds(200)), 0);
    EXPECT_EQ(out.take(), "");
    EXPECT_EQ(err.take(), "");
    // Only space before the deadline is no more an end of input than nothing is.
    ASSERT_EQ(::write(in[1], " \n", 2), 2);
    Captured spaceOut, spaceErr;
    EXPECT_EQ(
        tovwelmo::hook(in[0], statusOf(s), {spaceOut.out, spaceErr.out}, std::chrono::milliseconds(200)), 0);
    EXPECT_EQ(spaceOut.take(), "");
    EXPECT_EQ(spaceErr.take(), "");
    ::close(in[0]);
    ::close(in[1]);
}

// A hook whose input is left open, or whose status read hangs, still ends by its limit with 0.
TEST(TovwelmoHook, EndsByItsLimitWhateverHangs) {
    const auto s = freshSnapshot();
    int in[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    const std::string event = R"({"hook_event_name":"SessionStart"})";
    ASSERT_EQ(::write(in[1], event.data(), event.size()), ssize_t(event.size()));
    Captured out, err;
    auto start = Steady::now();
    EXPECT_EQ(tovwelmo::hook(in[0], statusOf(s), {out.out, err.out}, std::chrono::milliseconds(400)), 0);
    EXPECT_LT(Steady::now() - start, std::chrono::milliseconds(390))
        << "the event was whole at half the limit";
    EXPECT_EQ(out.take(), Compact::statusLine(s) + "\n");
    // Answered in time, it leaves no timer behind to end the process later.
    itimerval left{};
    ASSERT_EQ(::getitimer(ITIMER_REAL, &left), 0);
    EXPECT_EQ(left.it_value.tv_sec, 0);
    EXPECT_EQ(left.it_value.tv_usec, 0);

    // A status read that never returns: the process ends at the limit, with 0 and nothing printed.
    // It runs in a child, since the hook ends its whole process.
    int output[2];
    ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
    ASSERT_EQ(::write(in[1], event.data(), event.size()), ssize_t(event.size()));
    start = Steady::now();
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(output[0]);
        FILE* to = ::fdopen(output[1], "w");
        tovwelmo::HookSources stuck{[] {
            for (;;) {
                ::pause();
            }
            return std::optional<WelmoSnapshot>();
        }};
        tovwelmo::hook(in[0], stuck, {to, to}, std::chrono::milliseconds(200));
        std::fputs("returned", to);
        std::fflush(to);
        ::_exit(3);
    }
    ::close(output[1]);
    int status = 0;
    pid_t ended = 0;
    // A generous deadline for a loaded machine; the child is only ever waited for.
    while ((ended = ::waitpid(child, &status, WNOHANG)) == 0 &&
           Steady::now() - start < std::chrono::seconds(60)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (ended == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        FAIL() << "the hook did not end its process at the limit";
    }
    EXPECT_GE(Steady::now() - start, std::chrono::milliseconds(200));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    char buffer[64];
    EXPECT_EQ(::read(output[0], buffer, sizeof buffer), 0) << "it printed something";
    ::close(output[0]);
    ::close(in[0]);
    ::close(in[1]);
}

class TovwelmoBuilt : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!platform::pathExists(toolPath())) {
            GTEST_SKIP() << "no tool at " << toolPath();
        }
        WelmoStore::setDirectory(tmp / "data/TovikWelmo");
    }
    welmo::ChildResult run(std::vector<std::string> args, std::optional<std::string> input = std::nullopt) {
        return testing_tovwelmo::runTool(tmp.path(), std::move(args), std::move(input));
    }
    TempDir tmp;
};

TEST_F(TovwelmoBuilt, HookWithNoApplicationRunningEndsAtOnce) {
    auto start = Steady::now();
    auto r = run({"hook"}, "{}");
    EXPECT_TRUE(r.succeeded()) << r.error;
    EXPECT_LT(Steady::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(r.error, "");
    // Arguments it does not know never turn into a failure of the hook.
    EXPECT_TRUE(run({"hook", "--whatever"}, "").succeeded());
}

TEST_F(TovwelmoBuilt, HookPrintsTheLineOfAFreshStatusFile) {
    auto s = freshSnapshot();
    WelmoStore::writeStatus(s);
    auto r = run({"hook"}, R"({"session_id":"x","hook_event_name":"SessionStart","source":"startup"})");
    ASSERT_TRUE(r.succeeded()) << r.error;
    EXPECT_EQ(r.output, Compact::statusLine(s) + "\n");
}

// Given nothing on its input (/dev/null, an empty pipe), the built tool prints the line as well.
TEST_F(TovwelmoBuilt, HookWithNoEventPrintsTheLine) {
    auto none = run({"hook"}, "");
    EXPECT_TRUE(none.succeeded()) << none.error;
    EXPECT_EQ(none.output, "");
    EXPECT_NE(none.error.find("no load to show"), std::string::npos) << none.error;
    auto s = freshSnapshot();
    WelmoStore::writeStatus(s);
    auto r = run({"hook"}, "");
    ASSERT_TRUE(r.succeeded()) << r.error;
    EXPECT_EQ(r.output, Compact::statusLine(s) + "\n");
    EXPECT_EQ(r.error, "");
}

// The hook's reader may be gone before the line is written: the hook still ends with 0, not by
// SIGPIPE. The tool runs with SIGPIPE at its default, as a shell starts it.
TEST_F(TovwelmoBuilt, HookEndsWithZeroWhenItsReaderHasGone) {
    WelmoStore::writeStatus(freshSnapshot());
    test_common::ScopedSignal noPipeSignal(SIGPIPE, SIG_IGN); // this test's own write may find the hook gone
    int in[2], out[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    ::close(out[0]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    const std::string tool = toolPath();
    std::vector<std::string> env = {"XDG_DATA_HOME=" + tmp / "data", "HOME=" + tmp.path(),
                                    "PATH=/usr/bin:/bin"};
    std::vector<char*> argv = {const_cast<char*>(tool.c_str()), const_cast<char*>("hook"), nullptr};
    std::vector<char*> envp;
    for (auto& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, tool.c_str(), &actions, &attributes, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(in[0]);
    ::close(out[1]);
    const std::string event = R"({"hook_event_name":"SessionStart","source":"startup"})";
    (void)!::write(in[1], event.data(), event.size());
    ::close(in[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A message nested 150,000 levels deep (300 KB, well within the line limit) gets a parse error
// from the real server, which answers the next ping.
TEST_F(TovwelmoBuilt, McpAnswersAMessageNestedTooDeepAndGoesOn) {
    const size_t depth = 150000;
    std::string deep = R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"x":)" + std::string(depth, '[') +
                       std::string(depth, ']') + "}}\n";
    auto r = run({"mcp"}, deep + R"({"jsonrpc":"2.0","id":2,"method":"ping"})" + "\n");
    EXPECT_TRUE(r.succeeded()) << "signal " << r.signal << ": " << r.error;
    auto lines = r.output;
    auto first = json::parse(lines.substr(0, lines.find('\n')));
    ASSERT_TRUE(first) << lines.substr(0, 200);
    EXPECT_EQ((*first)["error"]["code"], -32700);
    EXPECT_EQ((*first)["error"]["message"], "Parse error: the line nests deeper than 512 levels");
    auto second = json::parse(lines.substr(lines.find('\n') + 1));
    ASSERT_TRUE(second) << lines;
    EXPECT_EQ(*second, (json::Value{{"jsonrpc", "2.0"}, {"id", 2}, {"result", json::Value::object()}}));
}

// Another program's settings nested far too deep are not JSON this tool takes: connect goes on,
// and the file stays as it was, without a backup.
TEST_F(TovwelmoBuilt, IntegrationConnectLeavesADeeplyNestedSettingsFileAlone) {
    const std::string settings = tmp / ".claude/settings.json";
    std::filesystem::create_directories(tmp / ".claude");
    const size_t depth = 150000;
    const std::string text =
        R"({"hooks":{"PreToolUse":)" + std::string(depth, '[') + std::string(depth, ']') + "}}";
    ASSERT_TRUE(platform::writeFileAtomically(settings, text, 0644));
    auto r = run({"integration", "connect"});
    EXPECT_TRUE(r.succeeded()) << "signal " << r.signal << ": " << r.error;
    // Said as it is: the file was not edited.
    EXPECT_NE(r.output.find("Claude Code: hooks not added: " + settings + " nests deeper than 512 levels"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(platform::readFile(settings), text);
    EXPECT_FALSE(platform::pathExists(settings + Integration::kBackupSuffix));
}

TEST_F(TovwelmoBuilt, IntegrationRefusesBadArguments) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::string usage = "usage: tovwelmo integration status|connect|disconnect [--tool PATH]\n";
    for (const auto& c : std::vector<Case>{
             {{"integration"}, "error: missing status|connect|disconnect\n"},
             {{"integration", "on"}, ""},
             {{"integration", "status", "--tool", "/bin/sh"}, "error: --tool goes only with connect\n"},
             {{"integration", "connect", "--tool", tmp / "none"}, ""},
         }) {
        auto r = run(c.args);
        EXPECT_EQ(r.exitCode, 2) << c.args.back();
        EXPECT_EQ(r.error.rfind("error: ", 0), 0u) << r.error;
        if (!c.err.empty()) {
            EXPECT_EQ(r.error, c.err + usage);
        }
        EXPECT_FALSE(std::filesystem::exists(tmp / ".local/bin/tovwelmo"));
    }
}

// In this process, on a fixture home with no `claude` program anywhere.
TEST(TovwelmoIntegration, ConnectPrintsTheLinesAndLogsTheSwitch) {
    TempDir tmp;
    WelmoStore::setDirectory(tmp / "store");
    Integration::Places places{tmp / "home", tmp / "root", tmp / "no-shell", std::chrono::seconds(5)};
    const std::string tool = toolPath();
    auto run = [&](const cli::Args& args) {
        const cli::Tool table{
            "tovwelmo", "", {{"integration", "ARGS", "test", [&](const cli::Args& a, const cli::Streams& io) {
                                  return tovwelmo::integration(a, places, tool, io);
                              }}}};
        return testing_commands::runCaptured(table, args);
    };
    auto connected = run({"integration", "connect"});
    ASSERT_EQ(connected.code, 0) << connected.err;
    const std::string link = places.cliLinkPath();
    const std::string lines = "CLI: " + link + " \u2192 " + tool +
                              "\nClaude Code CLI not found: MCP server not registered (hooks still added)\n"
                              "Claude Code: hooks added to " +
                              places.claudeSettingsPath() + "\n";
    EXPECT_EQ(connected.out, lines);

    auto status = run({"integration", "status"});
    ASSERT_EQ(status.code, 0);
    auto parsed = json::parse(status.out);
    ASSERT_TRUE(parsed);
    EXPECT_EQ((*parsed)["cliLinked"], true);
    EXPECT_EQ((*parsed)["claudeCodeHooks"], true);
    EXPECT_FALSE(parsed->contains("claudeCLI"));

    EXPECT_EQ(run({"integration", "disconnect"}).out, "Claude Code: hooks removed\n");
    auto actions = WelmoStore::readActions(10); // newest first
    ASSERT_EQ(actions.size(), 2u);
    EXPECT_EQ(actions[0].kind, "disconnect");
    EXPECT_EQ(actions[0].detail, "Claude Code: hooks removed");
    EXPECT_EQ(actions[1].actor, "owner");
    EXPECT_EQ(actions[1].kind, "connect");
    EXPECT_EQ(actions[1].pid, 0);
    EXPECT_EQ(actions[1].name, "Claude");
    std::string joined = lines.substr(0, lines.size() - 1);
    for (size_t at; (at = joined.find('\n')) != std::string::npos;) {
        joined.replace(at, 1, "; ");
    }
    EXPECT_EQ(actions[1].detail, joined);
}

// Each tool answers what its command prints: the same operation on the same sources.
class McpTools : public ::testing::Test {
  protected:
    void SetUp() override {
        WelmoStore::setDirectory(tmp / "store");
        sources = testing_tovwelmo::standInSources(tmp.path(), [] { return LoadLevel::busy; });
        statusSources.storeProblem = [] { return std::optional<std::string>(); };
        // One status file for the whole test, so both reads print the same "time".
        statusSources.readStatus = [s = freshSnapshot()] { return std::optional(s); };
        statusSources.loadConfig = [] { return WelmoConfig::defaults(); };
        statusSources.findAgent = [] {};
    }
    Mcp::Server server() {
        return Mcp::Server(tovwelmo::mcpInfo(), tovwelmo::mcpTools(sources, statusSources));
    }
    json::Value call(const std::string& tool, const json::Value& arguments) {
        json::Value request = {{"jsonrpc", "2.0"},
                               {"id", 1},
                               {"method", "tools/call"},
                               {"params", {{"name", tool}, {"arguments", arguments}}}};
        auto s = server();
        auto reply = json::parse(s.reply(request.dump()).value_or("")).value_or(json::Value());
        return reply["result"];
    }
    testing_commands::Ran command(const cli::Args& args,
                                  int (*f)(const cli::Args&, const tovwelmo::Sources&, const cli::Streams&)) {
        const cli::Tool table{
            "tovwelmo", "", {{args[0], "ARGS", "test", [this, f](const cli::Args& a, const cli::Streams& io) {
                                  return f(a, sources, io);
                              }}}};
        return testing_commands::runCaptured(table, args);
    }
    TempDir tmp;
    tovwelmo::Sources sources;
    tovwelmo::StatusSources statusSources;
};

TEST_F(McpTools, TheAdvertisedOperationsEachWithAnObjectSchema) {
    auto s = server();
    auto list = json::parse(*s.reply(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})")).value();
    std::set<std::string> names;
    for (const auto& tool : list["result"]["tools"]) {
        names.insert(tool["name"].get<std::string>());
        EXPECT_EQ(tool["inputSchema"]["type"], "object") << tool["name"];
        EXPECT_EQ(tool["inputSchema"]["additionalProperties"], false) << tool["name"];
    }
    EXPECT_EQ(names, (std::set<std::string>{"status", "wait_for_capacity", "kill_ai_process",
                                            "suggest_quit_apps", "suggest_cleanup", "suggest_uninstall",
                                            "disk_usage", "cleanup_preview"}));
    EXPECT_EQ(tovwelmo::mcpInfo().name, "tovik-welmo");
}

TEST_F(McpTools, StatusIsTheCommandsCompactJson) {
    auto r = call("status", {{"top", 2}});
    EXPECT_EQ(r["isError"], false);
    Captured out, err;
    ASSERT_EQ(tovwelmo::status({"--top", "2"}, statusSources, out.out, err.out), 0);
    EXPECT_EQ(r["content"][0]["text"].get<std::string>() + "\n", out.take());
    EXPECT_EQ(call("status", {{"top", -1}})["content"][0]["text"], "top must be from 0 to 1000");
}

TEST_F(McpTools, KillRefusalIsAToolErrorWithTheCommandsRecord) {
    const int32_t pid = int32_t(::getpid()); // a test program is no AI task
    auto r = call("kill_ai_process", {{"pid", pid}, {"force", true}});
    EXPECT_EQ(r["isError"], true);
    auto ran = command({"stop", "--force", std::to_string(pid)}, tovwelmo::stop);
    EXPECT_EQ(ran.code, 1);
    EXPECT_EQ(json::parse(r["content"][0]["text"].get<std::string>()), json::parse(ran.out));
    EXPECT_EQ(call("kill_ai_process", json::Value::object())["content"][0]["text"], "pid is required");
}

TEST_F(McpTools, SuggestionsFileTheSameRequestsAsTheCommands) {
    struct Case {
        std::string tool;
        json::Value arguments;
        cli::Args args;
        int (*command)(const cli::Args&, const tovwelmo::Sources&, const cli::Streams&);
    };
    const std::vector<Case> cases = {
        {"suggest_cleanup",
         {{"reason", "disk nearly full"}, {"item_ids", json::Value::array({"npm-cache"})}},
         {"suggest-cleanup", "--reason", "disk nearly full", "npm-cache"},
         tovwelmo::suggestCleanup},
        {"suggest_quit_apps",
         {{"reason", "r"}, {"apps", json::Value::array({"NoSuchProgram", 999999999})}},
         {"suggest-quit", "--reason", "r", "NoSuchProgram", "999999999"},
         tovwelmo::suggestQuit},
        {"suggest_uninstall",
         {{"reason", "r"}, {"app", "NoSuchApp"}},
         {"suggest-uninstall", "--reason", "r", "NoSuchApp"},
         tovwelmo::suggestUninstall},
    };
    for (const auto& c : cases) {
        auto r = call(c.tool, c.arguments);
        auto ran = command(c.args, c.command);
        const auto text = r["content"][0]["text"].get<std::string>();
        EXPECT_EQ(r["isError"], ran.code != 0) << c.tool << ": " << text << " / " << ran.err;
        if (ran.code == 0) {
            // Each files its own request: the same fields, another id.
            auto filed = json::parse(text).value();
            auto viaCommand = json::parse(ran.out).value();
            EXPECT_EQ(filed.size(), viaCommand.size()) << c.tool;
            auto answered = command({"answer", filed["id"].get<std::string>()}, tovwelmo::answer);
            EXPECT_EQ(answered.code, 0) << answered.err;
        } else {
            EXPECT_NE(ran.err.find(text), std::string::npos) << "the tool's error is the command's message";
        }
    }
}

TEST_F(McpTools, WaitForCapacityAndDiskUsage) {
    auto waited = call("wait_for_capacity", {{"timeout_s", 0}});
    EXPECT_EQ(waited["isError"], false);
    auto capacity = json::parse(waited["content"][0]["text"].get<std::string>()).value();
    EXPECT_TRUE(capacity.contains("ready"));

    std::filesystem::create_directories(tmp / "scan/inner");
    auto usage = call("disk_usage", {{"path", tmp / "scan"}, {"depth", 1}});
    EXPECT_EQ(usage["isError"], false) << usage.dump();
    auto gone = call("disk_usage", {{"path", tmp / "gone"}});
    EXPECT_EQ(gone["isError"], true);
    EXPECT_EQ(gone["content"][0]["text"], "cannot scan " + (tmp / "gone") + ": No such file or directory");
    // Anything but a folder is an error, never an empty report; and a path is read whole, never
    // only up to a NUL byte in it (the folder before the NUL is not what was named).
    std::ofstream(tmp / "scan/file") << "x";
    auto file = call("disk_usage", {{"path", tmp / "scan/file"}});
    EXPECT_EQ(file["isError"], true);
    EXPECT_EQ(file["content"][0]["text"], "cannot scan " + (tmp / "scan/file") + ": it is not a folder");
    for (const std::string& withNul :
         {tmp / "scan" + std::string("\0", 1) + "/inner", tmp / "scan/file" + std::string("\0", 1)}) {
        auto nul = call("disk_usage", {{"path", withNul}});
        EXPECT_EQ(nul["isError"], true) << nul.dump();
        EXPECT_NE(nul["content"][0]["text"].get<std::string>().find(": a path cannot hold a NUL byte"),
                  std::string::npos)
            << nul.dump();
    }
    EXPECT_EQ(call("disk_usage", {{"depth", 65}})["content"][0]["text"], "depth must be from 0 to 64");
}

// On an overloaded machine the client gives up on eight long waits: they stop, send nothing and
// free their slots; status answers meanwhile and is never made "busy" by waits.
TEST_F(McpTools, CancelledWaitsFreeTheirSlotsAndStatusIsNeverBusyBehindThem) {
    sources = testing_tovwelmo::standInSources(tmp.path(), [] { return LoadLevel::overloaded; });
    auto s = server();
    testing_mcp::Served served(s);
    auto request = [](int id, const std::string& tool, const json::Value& arguments) {
        return json::Value{{"jsonrpc", "2.0"},
                           {"id", id},
                           {"method", "tools/call"},
                           {"params", {{"name", tool}, {"arguments", arguments}}}}
            .dump();
    };
    auto ping = [](int id) { return R"({"jsonrpc":"2.0","method":"ping","id":)" + std::to_string(id) + "}"; };
    auto isBusy = [](const json::Value& r) {
        return r["result"]["content"][0]["text"].get<std::string>().rfind("busy: ", 0) == 0;
    };
    for (int id = 1; id <= Mcp::Server::kMostCalls; ++id) {
        served.send(request(id, "wait_for_capacity", {{"timeout_s", 600}}));
    }
    served.send(request(9, "status", {{"top", 0}}));
    auto status = served.next();
    EXPECT_EQ(status["id"], 9);
    EXPECT_EQ(status["result"]["isError"], false) << status.dump();
    EXPECT_EQ(json::parse(status["result"]["content"][0]["text"].get<std::string>()).value()["level"],
              "busy");
    for (int id = 1; id <= Mcp::Server::kMostCalls; ++id) {
        served.send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":)" +
                    std::to_string(id) + "}}");
    }
    // A new wait gets a slot as soon as the cancelled ones have given theirs back.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int attempt = 100;; ++attempt) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the cancelled waits kept their slots";
        served.send(request(attempt, "wait_for_capacity", {{"timeout_s", 0}}));
        auto r = served.next();
        ASSERT_EQ(r["id"], attempt) << "only the new call answers: " << r.dump();
        if (!isBusy(r)) {
            EXPECT_EQ(json::parse(r["result"]["content"][0]["text"].get<std::string>()).value()["ready"],
                      false);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    served.send(ping(200));
    EXPECT_EQ(served.next()["id"], 200);
    served.finish();
    EXPECT_EQ(served.readLine(), "<closed>") << "no cancelled wait answered";
}

TEST_F(McpTools, CleanupPreviewAnswersTheCommandsRecordAndTakesNoArguments) {
    auto preview = call("cleanup_preview", json::Value::object());
    ASSERT_EQ(preview["isError"], false) << preview.dump();
    auto record = json::parse(preview["content"][0]["text"].get<std::string>()).value();
    EXPECT_TRUE(record["items"].is_array());
    EXPECT_TRUE(record.contains("total_gb"));
    EXPECT_EQ(record["next"], tovwelmo::cleanupPreview()["next"]);
    EXPECT_EQ(call("cleanup_preview", {{"path", "/"}})["isError"], true);
}
