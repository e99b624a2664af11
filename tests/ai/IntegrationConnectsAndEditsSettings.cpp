// The AI-tool integration on a fixture home folder: the link, the `claude` program's runs, the
// Claude Code hooks and the Claude Desktop entry, and the careful editor of those settings files.

#include "core/ai/Integration.hpp"
#include "core/common/Json.hpp"
#include "platform/Files.hpp"
#include "platform/fake/TempDir.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace welmo;
using platform::fake::TempDir;

namespace {

// Turns a missing or unreadable file into the text "<missing>", so a comparison with expected
// content fails cleanly instead of throwing, and an absent file never equals an empty one.
std::string readAll(const std::string& path) {
    return platform::readFile(path).value_or("<missing>");
}

// Makes any missing parent folders first, then writes through the atomic writer with the given
// mode. ASSERT_TRUE inside a void helper only ends this helper, so the calling test goes on after
// a failed write.
void writeText(const std::string& path, const std::string& text, mode_t mode = 0644) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    ASSERT_TRUE(platform::writeFileAtomically(path, text, mode));
}

// Prefixes a shell line and uses mode 0755, so the file can be run directly and is accepted where
// only executable files count.
void writeScript(const std::string& path, const std::string& body) {
    writeText(path, "#!/bin/sh\n" + body, 0755);
}

// Uses lstat, so a symbolic link counts as present even when its target is gone; stat would report
// such a link as absent.
bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Follows links with stat and keeps only the permission and special bits (st_mode & 07777). A
// missing path gives 0, which no expected mode equals.
mode_t modeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A file that is missing or does not parse yields a default Value, so comparing it with a real
// object fails instead of dereferencing an empty result.
json::Value parsed(const std::string& path) {
    auto v = json::parse(readAll(path));
    return v ? *v : json::Value();
}

// A home folder and a root of its own; no login shell, so only the candidate paths count.
struct Home {
    TempDir dir;
    // home and root are two separate folders inside the temporary folder, so candidate paths built
    // on root, such as root + "/usr/local/bin/claude", stay inside the test's own tree.
    Integration::Places places;
    std::string tool;

    Home() {
        places.home = dir / "home";
        places.root = dir / "root";
        places.shell = dir / "no-shell";
        // Ten seconds is the budget for the `claude` runs of one connect; the hanging-program test
        // lowers it to one second.
        places.timeLimit = std::chrono::seconds(10);
        std::filesystem::create_directories(places.home);
        std::filesystem::create_directories(places.root);
        // The link's intended target is a script that exits 0, so it is an existing executable and
        // the link to it is not dangling.
        tool = dir / "bundle/tovwelmo";
        writeScript(tool, "exit 0\n");
    }
    std::string link() const { return places.cliLinkPath(); }
    std::string settings() const { return places.claudeSettingsPath(); }
    // Equals what hookCommand makes for the link only while the link path needs no quoting; a path
    // with a space would be quoted, as the quoting test shows.
    std::string hook() const { return link() + " hook"; }
    // A `claude` on the first candidate path that logs each run's arguments, one run a line.
    std::string fakeClaude(const std::string& addStatus = "0") const {
        // Each run appends "$*" to this log, so the log holds the arguments one run per line. When
        // the second argument is "add" the script prints a line and exits with addStatus, so the
        // register run can be made to fail while the remove run still exits 0.
        auto log = dir / "claude.log";
        writeScript(places.home + "/.local/bin/claude",
                    "echo \"$*\" >> '" + log +
                        "'\n"
                        "if [ \"$2\" = add ]; then echo 'add said no'; exit " +
                        addStatus + "; fi\n");
        // Returns the log path, which tests read or remove to see exactly which runs happened.
        return log;
    }
    // An empty bundle folder under root is enough for status to report the desktop app as
    // installed and for connect to edit its config.
    void installDesktop() const {
        std::filesystem::create_directories(places.root + "/Applications/Claude.app");
    }
};

// An entry in the shape the integration writes for itself: one command hook with a 5-second
// timeout and no matcher. With a command ending in " hook" on the tool, isOwnHookEntry counts it
// as ours.
json::Value ownEntry(const std::string& command) {
    return json::Value{
        {"hooks", json::Value::array({{{"type", "command"}, {"command", command}, {"timeout", 5}}})}};
}

// A foreign entry with a Bash matcher and no timeout; every edit must keep such entries unchanged
// and in their places.
json::Value otherEntry(const std::string& command) {
    return json::Value{{"matcher", "Bash"},
                       {"hooks", json::Value::array({{{"type", "command"}, {"command", command}}})}};
}

} // namespace

// With no `claude` program and no desktop app, connect returns exactly three report lines: the
// link, the missing program (noting the hooks were still added) and the hooks file; no desktop
// line appears.
TEST(IntegrationConnect, WithoutClaudeOrDesktopGivesThreeLines) {
    Home h;
    auto lines = Integration::connect(h.tool, h.places);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "CLI: " + h.link() + " \u2192 " + h.tool,
                         "Claude Code CLI not found: MCP server not registered (hooks still added)",
                         "Claude Code: hooks added to " + h.settings(),
                     }));
    // status reads the result back from disk: hooks present but no MCP registration, so
    // claudeCodeConnected is false, which shows the hooks alone are not enough.
    auto s = Integration::status(h.places);
    EXPECT_TRUE(s.cliLinked);
    EXPECT_TRUE(s.claudeCodeHooks);
    EXPECT_FALSE(s.claudeCodeMCP);
    EXPECT_FALSE(s.claudeCodeConnected());
    EXPECT_FALSE(s.claudeDesktopInstalled);
    EXPECT_FALSE(s.claudeDesktopMCP);
    // No candidate path holds a program in this home, so claudeCLI is empty.
    EXPECT_FALSE(s.claudeCLI);
    // The stored target is the tool path itself, exactly as given, not a relative form.
    EXPECT_EQ(std::filesystem::read_symlink(h.link()).string(), h.tool);
}

TEST(IntegrationConnect, CreatedSettingsHoldTheThreeEventsAndConnectingAgainChangesNoByte) {
    Home h;
    Integration::connect(h.tool, h.places);
    const std::string first = readAll(h.settings());
    ASSERT_FALSE(first.empty());
    // Together with the next check: the file ends in exactly one newline, since the last character
    // is one and the one before it is not.
    EXPECT_EQ(first.back(), '\n');
    EXPECT_NE(first[first.size() - 2], '\n');
    EXPECT_EQ(modeOf(h.settings()), 0600u); // settings files hold secrets
    EXPECT_FALSE(exists(h.settings() + Integration::kBackupSuffix)) << "nothing was there to back up";

    // The expected document: the same hook under three events, and only PreToolUse carries a
    // matcher, for the Bash, Task and Agent tools.
    json::Value hook = {{"type", "command"}, {"command", h.hook()}, {"timeout", 5}};
    json::Value plain = {{"hooks", json::Value::array({hook})}};
    json::Value matched = {{"hooks", json::Value::array({hook})}, {"matcher", "Bash|Task|Agent"}};
    json::Value expected = {{"hooks",
                             {{"SessionStart", json::Value::array({plain})},
                              {"UserPromptSubmit", json::Value::array({plain})},
                              {"PreToolUse", json::Value::array({matched})}}}};
    // Compared as parsed values, so spacing does not matter here; key order in the bytes is
    // checked right after.
    EXPECT_EQ(parsed(h.settings()), expected);
    // Keys sorted as the writer puts them.
    EXPECT_LT(first.find("PreToolUse"), first.find("SessionStart"));
    EXPECT_LT(first.find("SessionStart"), first.find("UserPromptSubmit"));

    // A second connect on a file that already holds every own hook must give identical bytes: the
    // writer neither reorders keys nor changes spacing.
    Integration::connect(h.tool, h.places);
    EXPECT_EQ(readAll(h.settings()), first);
}

TEST(IntegrationConnect, OtherToolsEntriesKeepTheirOrderAndDisconnectRemovesOnlyOurs) {
    Home h;
    // Foreign key and foreign hooks around two own entries: one under PreToolUse at an old link
    // path, one under Stop, an event connect itself never writes.
    json::Value settings = {
        {"model", "opus"},
        {"hooks",
         {{"PreToolUse", json::Value::array({otherEntry("lint-a"), ownEntry("/old/place/tovwelmo hook"),
                                             otherEntry("lint-b")})},
          {"Stop", json::Value::array({otherEntry("notify"), ownEntry("/x/tovwelmo hook")})}}}};
    writeText(h.settings(), json::write(settings));

    // Connect takes the stale own entry out of the middle and appends the fresh one: [lint-a, old,
    // lint-b] becomes [lint-a, lint-b, new].
    Integration::connect(h.tool, h.places);
    auto after = parsed(h.settings());
    const auto& pre = after["hooks"]["PreToolUse"];
    ASSERT_EQ(pre.size(), 3u);
    EXPECT_EQ(pre[0], otherEntry("lint-a"));
    EXPECT_EQ(pre[1], otherEntry("lint-b"));
    EXPECT_EQ(pre[2]["hooks"][0]["command"], h.hook())
        << "the old own entry gives way to the fresh one, last";
    // Keys outside hooks pass through the edit untouched.
    EXPECT_EQ(after["model"], "opus");

    // Disconnect strips every own entry, the Stop one included, and each foreign entry keeps its
    // position; removing the link adds no report line of its own.
    auto lines = Integration::disconnect(h.places);
    EXPECT_EQ(lines, std::vector<std::string>{"Claude Code: hooks removed"});
    json::Value left = {{"model", "opus"},
                        {"hooks",
                         {{"PreToolUse", json::Value::array({otherEntry("lint-a"), otherEntry("lint-b")})},
                          {"Stop", json::Value::array({otherEntry("notify")})}}}};
    EXPECT_EQ(parsed(h.settings()), left);
    EXPECT_FALSE(exists(h.link()));
    // The backup holds the file as it was before the first edit, whatever came later.
    EXPECT_EQ(parsed(h.settings() + Integration::kBackupSuffix), settings);
}

// A home that had no Claude Code settings has none again after connect and disconnect: no empty
// file, no backup of our hooks, no folder made for them; one the owner had stays with its backup.
TEST(IntegrationConnect, DisconnectLeavesAHomeWithoutSettingsAsItWas) {
    Home h;
    // Home makes only the home folder, so this folder does not exist before connect creates it for
    // the settings file.
    const std::string folder = h.places.home + "/.claude";
    Integration::connect(h.tool, h.places);
    ASSERT_TRUE(exists(h.settings()));
    // Only the hooks line is returned: with no program, no desktop app and a removed link nothing
    // else is reported.
    EXPECT_EQ(Integration::disconnect(h.places), std::vector<std::string>{"Claude Code: hooks removed"});
    EXPECT_FALSE(exists(h.settings()));
    EXPECT_FALSE(exists(h.settings() + Integration::kBackupSuffix));
    EXPECT_FALSE(exists(folder));

    // Settings written after connect are the owner's: they stay, without our hooks.
    Integration::connect(h.tool, h.places);
    // A key added after connect, written back with mode 0600 as the owner would, makes the file
    // theirs: disconnect keeps it and drops only the hooks key.
    auto withModel = parsed(h.settings());
    withModel["model"] = "opus";
    writeText(h.settings(), json::write(withModel), 0600);
    Integration::disconnect(h.places);
    EXPECT_EQ(parsed(h.settings()), (json::Value{{"model", "opus"}}));

    // An empty object the owner had before connect is theirs too.
    Home empty;
    // A second home whose settings already hold "{}": connect backs it up, and after disconnect
    // both the file and its backup read "{}\n" byte for byte.
    writeText(empty.settings(), "{}\n");
    Integration::connect(empty.tool, empty.places);
    Integration::disconnect(empty.places);
    EXPECT_EQ(readAll(empty.settings()), "{}\n");
    EXPECT_EQ(readAll(empty.settings() + Integration::kBackupSuffix), "{}\n");
}

TEST(IntegrationConnect, FakeClaudeGetsUnregisterThenRegister) {
    Home h;
    // fakeClaude puts the program on the first candidate path, so connect finds it without a login
    // shell.
    auto log = h.fakeClaude();
    auto lines = Integration::connect(h.tool, h.places);
    // Still three lines: the registration report takes the place of the not-found line.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "Claude Code: MCP server tovik-welmo added (user scope)");
    // Connect first removes any earlier registration and then adds one, both at user scope; the
    // server command is the link path (not the tool path) with the mcp argument.
    EXPECT_EQ(readAll(log), "mcp remove tovik-welmo --scope user\n"
                            "mcp add --transport stdio --scope user tovik-welmo -- " +
                                h.link() + " mcp\n");
    // status reports where the program was found, the first candidate under home.
    EXPECT_EQ(Integration::status(h.places).claudeCLI, h.places.home + "/.local/bin/claude");

    // Clearing the log shows disconnect makes exactly one run, the remove, and reports it before
    // the hooks line.
    std::filesystem::remove(log);
    EXPECT_EQ(Integration::disconnect(h.places),
              (std::vector<std::string>{"Claude Code: MCP server removed", "Claude Code: hooks removed"}));
    EXPECT_EQ(readAll(log), "mcp remove tovik-welmo --scope user\n");
}

TEST(IntegrationConnect, FailedRegisterReportsTheProgramsOutput) {
    Home h;
    // Status 3 makes only the add run fail; the remove run before it still exits 0.
    h.fakeClaude("3");
    auto lines = Integration::connect(h.tool, h.places);
    ASSERT_EQ(lines.size(), 3u);
    // The report quotes the program's output verbatim after "mcp add failed: ", its trailing
    // newline included.
    EXPECT_EQ(lines[1], "Claude Code: mcp add failed: add said no\n");
}

// A `claude` that hangs cannot hold the switch for a time limit per run: the runs of one connect
// share one limit, and what finds none of it left is not started.
TEST(IntegrationConnect, AHangingClaudeSpendsOneTimeLimitForTheWholeConnect) {
    Home h;
    // One second for the whole connect: the remove run, which never ends on its own, uses all of
    // it, so the add run is reported as not run.
    h.places.timeLimit = std::chrono::seconds(1);
    const auto log = h.dir / "claude.log";
    // exec replaces the shell with sleep, so the started run is the hanging process itself; the
    // echo before it still logs the arguments.
    writeScript(h.places.home + "/.local/bin/claude", "echo \"$*\" >> '" + log + "'\nexec sleep 600\n");
    auto lines = Integration::connect(h.tool, h.places);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "Claude Code: mcp add failed: not run: the time limit was spent");
    EXPECT_EQ(readAll(log), "mcp remove tovik-welmo --scope user\n") << "the register run never started";
    EXPECT_EQ(lines[2], "Claude Code: hooks added to " + h.settings()) << "the file edits still happen";
    // status confirms the hooks are on disk, not only reported.
    EXPECT_TRUE(Integration::status(h.places).claudeCodeHooks);
}

TEST(IntegrationConnect, DesktopGetsItsServerWhenTheAppIsInstalled) {
    Home h;
    h.installDesktop();
    const auto config = h.places.claudeDesktopConfigPath();
    // A desktop config with another server and an unrelated key, written before connect.
    writeText(config, R"({"mcpServers": {"other": {"command": "/bin/other"}}, "theme": "dark"})");
    auto lines = Integration::connect(h.tool, h.places);
    // Four lines now: the link, the missing program, the hooks, and last the desktop server.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[3], "Claude Desktop: MCP server added (restart Claude to load it)");
    // Our server joins beside the other one, with the link path as command and mcp as its only
    // argument.
    json::Value servers = {{"other", {{"command", "/bin/other"}}},
                           {"tovik-welmo", {{"command", h.link()}, {"args", json::Value::array({"mcp"})}}}};
    EXPECT_EQ(parsed(config)["mcpServers"], servers);
    auto s = Integration::status(h.places);
    EXPECT_TRUE(s.claudeDesktopInstalled);
    EXPECT_TRUE(s.claudeDesktopMCP);

    // Disconnect reports hooks before the desktop; only our server leaves mcpServers, and the
    // other server and theme stay.
    EXPECT_EQ(Integration::disconnect(h.places),
              (std::vector<std::string>{"Claude Code: hooks removed", "Claude Desktop: MCP server removed"}));
    EXPECT_EQ(parsed(config),
              (json::Value{{"mcpServers", {{"other", {{"command", "/bin/other"}}}}}, {"theme", "dark"}}));
}

// A link already in place but no hooks, no program and no desktop: disconnect removes the link and
// returns no line at all.
TEST(IntegrationConnect, DisconnectWithNothingInPlaceGivesNoLinesAndRemovesTheLink) {
    Home h;
    std::filesystem::create_directories(h.places.home + "/.local/bin");
    std::filesystem::create_symlink(h.tool, h.link());
    EXPECT_TRUE(Integration::disconnect(h.places).empty());
    EXPECT_FALSE(exists(h.link()));
    EXPECT_FALSE(exists(h.settings())) << "disconnect creates no settings file";
}

// A settings file the editor must leave alone is named with the reason; connect and disconnect never
// claim an edit that did not happen.
TEST(IntegrationConnect, ASettingsFileLeftAloneIsReportedNotClaimed) {
    struct Case {
        std::string text; // empty: a folder stands at the path
        std::string why;
    };
    // Each reason the editor refuses a file: 150000 brackets go past the depth limit, a trailing
    // comma makes invalid JSON, an array is JSON but not an object, and a folder is not a regular
    // file. Invalid JSON and a top-level array share one message.
    const Case cases[] = {
        {"{\"hooks\": " + std::string(150000, '[') + std::string(150000, ']') + "}",
         "nests deeper than 512 levels"},
        {"{\"env\": {\"A\": 1,}}", "is not a JSON object"},
        {"[1, 2]", "is not a JSON object"},
        {"", "is not a regular file"},
    };
    for (const auto& c : cases) {
        Home h;
        h.installDesktop();
        // The same obstacle is put at both the hooks settings and the desktop config, so both
        // edits are refused in one run.
        for (const auto& path : {h.settings(), h.places.claudeDesktopConfigPath()}) {
            if (c.text.empty()) {
                std::filesystem::create_directories(path);
            } else {
                writeText(path, c.text);
            }
        }
        const std::string left = "; it was left as it is";
        auto lines = Integration::connect(h.tool, h.places);
        // Four lines because the desktop app is installed, even though its edit is refused.
        ASSERT_EQ(lines.size(), 4u) << c.why;
        // No claude program here: its line no longer promises the hooks that were not added.
        EXPECT_EQ(lines[1], "Claude Code CLI not found: MCP server not registered") << c.why;
        // Each refusal names the path and the reason, then states the file was kept as it was.
        EXPECT_EQ(lines[2], "Claude Code: hooks not added: " + h.settings() + " " + c.why + left);
        EXPECT_EQ(lines[3], "Claude Desktop: MCP server not added: " + h.places.claudeDesktopConfigPath() +
                                " " + c.why + left);
        // Disconnect gives the same reasons in "not removed" form, and no link line since the link
        // is removed without one.
        EXPECT_EQ(
            Integration::disconnect(h.places),
            (std::vector<std::string>{"Claude Code: hooks not removed: " + h.settings() + " " + c.why + left,
                                      "Claude Desktop: MCP server not removed: " +
                                          h.places.claudeDesktopConfigPath() + " " + c.why + left}));
        // Only text cases can be read back; after both connect and disconnect the bytes are
        // exactly those written, the 300002-character deep case included.
        if (!c.text.empty()) {
            EXPECT_EQ(readAll(h.settings()), c.text) << c.why;
        }
    }
}

TEST(IntegrationLink, AnExistingLinkIsKeptADanglingOneReplaced) {
    Home h;
    std::filesystem::create_directories(h.places.home + "/.local/bin");
    // A dangling link at the link path, pointing to a path in the temporary folder that is never
    // created.
    std::filesystem::create_symlink(h.dir / "gone", h.link());
    EXPECT_FALSE(Integration::status(h.places).cliLinked) << "a link whose target is gone counts as absent";
    // A dangling link is replaced, and the report is the same line a fresh link gets.
    EXPECT_EQ(Integration::connect(h.tool, h.places)[0], "CLI: " + h.link() + " \u2192 " + h.tool);
    EXPECT_EQ(std::filesystem::read_symlink(h.link()).string(), h.tool);
    EXPECT_TRUE(Integration::status(h.places).cliLinked);

    // Inode numbers are compared because a link deleted and recreated with the same target would
    // read back identically through read_symlink.
    struct stat before {};
    ::lstat(h.link().c_str(), &before);
    EXPECT_EQ(Integration::connect(h.tool, h.places)[0], "CLI: " + h.link() + " \u2192 " + h.tool);
    struct stat after {};
    ::lstat(h.link().c_str(), &after);
    EXPECT_EQ(before.st_ino, after.st_ino) << "a link that already points at the tool is left as it is";
}

// Only a symbolic link is ever removed at the link path: a file or folder there is the owner's.
TEST(IntegrationLink, AFileOrFolderAtTheLinkPathIsLeftAndReported) {
    // Runs once with a regular file and once with a folder holding an entry at the link path.
    for (bool folder : {false, true}) {
        Home h;
        if (folder) {
            std::filesystem::create_directories(h.link() + "/inside");
        } else {
            writeText(h.link(), "the owner's own script\n");
        }
        auto lines = Integration::connect(h.tool, h.places);
        ASSERT_EQ(lines.size(), 3u);
        // Still three lines: the link failure names the reason and says the path was kept, and the
        // hooks step follows.
        EXPECT_EQ(lines[0], "CLI link failed: " + h.link() + " is not a symbolic link; it was left as it is");
        EXPECT_EQ(lines[2], "Claude Code: hooks added to " + h.settings()) << "connect goes on";
        // Disconnect's last line says why the link was not removed.
        EXPECT_EQ(Integration::disconnect(h.places).back(),
                  "CLI link left in place: " + h.link() + " is not a symbolic link");
        // The owner's content survives both calls: the folder's entry and the file's exact bytes.
        if (folder) {
            EXPECT_TRUE(exists(h.link() + "/inside"));
        } else {
            EXPECT_EQ(readAll(h.link()), "the owner's own script\n");
        }
    }
}

TEST(IntegrationFindClaude, ThroughTheLoginShellOnlyAnAbsolutePathCounts) {
    struct Case {
        std::string output;
        int status;
        std::optional<std::string> found;
    };
    // A plain path; the same padded with spaces and blank lines, which are trimmed; a greeting
    // line before the path, refused; a nonzero exit, refused; and no output, refused.
    const std::vector<Case> cases = {
        {"/opt/tools/claude\n", 0, "/opt/tools/claude"},
        {"  /opt/tools/claude  \n\n", 0, "/opt/tools/claude"},
        {"Welcome back!\n/opt/tools/claude\n", 0, std::nullopt},
        {"/opt/tools/claude\n", 1, std::nullopt},
        {"", 0, std::nullopt},
    };
    for (const auto& c : cases) {
        Home h;
        // A shell script at places.shell that exits 9 unless called as -lc "command -v claude",
        // then prints the case's output with no added newline and exits with the case status.
        h.places.shell = h.dir / "zsh";
        writeScript(h.places.shell, "[ \"$1 $2\" = '-lc command -v claude' ] || exit 9\nprintf '%s' '" +
                                        c.output + "'\nexit " + std::to_string(c.status) + "\n");
        // Nothing sits on the candidate paths in these homes, so the result comes from the shell
        // alone.
        EXPECT_EQ(Integration::findClaudeCLI(h.places), c.found) << c.output;
    }
}

TEST(IntegrationFindClaude, CandidatesInOrderAndOnlyExecutableFiles) {
    Home h;
    // The first candidate exists but lacks the execute bit, and the second is a folder; both are
    // skipped.
    writeText(h.places.home + "/.local/bin/claude", "not executable", 0644);
    std::filesystem::create_directories(h.places.home + "/.claude/local/claude"); // a folder
    writeScript(h.places.home + "/.npm-global/bin/claude", "exit 0\n");
    writeScript(h.places.root + "/usr/local/bin/claude", "exit 0\n");
    // The third candidate wins although a program also stands on the root path tried after it.
    EXPECT_EQ(Integration::findClaudeCLI(h.places), h.places.home + "/.npm-global/bin/claude");
}

TEST(IntegrationRun, OutputStatusAndFailures) {
    TempDir dir;
    const auto script = dir / "talk";
    // The script writes to both stdout and stderr and ends with a byte that is not valid UTF-8.
    writeScript(script, "echo out; echo err >&2; printf '\\377'; exit 4\n");
    auto r = Integration::run(script, {});
    EXPECT_EQ(r.status, 4);
    // Both streams appear in the output, and the invalid byte comes back as U+FFFD; the exit
    // status is passed through.
    EXPECT_EQ(r.output, "out\nerr\n\uFFFD");

    // A path that cannot be started gives status -1 and a message naming the path, not an
    // exception.
    auto missing = Integration::run(dir / "none", {});
    EXPECT_EQ(missing.status, -1);
    EXPECT_EQ(missing.output, "cannot run " + dir / "none");

    writeScript(script, "exec sleep 30\n");
    // A program still running after the 200 ms limit also ends with status -1.
    auto stuck = Integration::run(script, {}, std::chrono::milliseconds(200));
    EXPECT_EQ(stuck.status, -1) << "a program that never ends cannot hold the switch";
}

TEST(IntegrationSettingsFile, InvalidJsonOrAnotherTopLevelIsNeverRewritten) {
    // Nesting deeper than the reader takes counts as invalid: it is refused before it is built.
    const auto deep = [](size_t depth) {
        return "{\"hooks\": {\"PreToolUse\": " + std::string(depth, '[') + std::string(depth, ']') + "}}";
    };
    // A cut-off object, a top-level array, a top-level string, two objects in a row, kMostDepth
    // brackets inside two objects, which puts them past the limit, and 150000 brackets.
    for (std::string text : {std::string("{\"hooks\": "), std::string("[1, 2]"), std::string("\"text\""),
                             std::string("{} {}"), deep(json::kMostDepth), deep(150000)}) {
        TempDir dir;
        const auto file = dir / "settings.json";
        writeText(file, text);
        bool called = false;
        // The callback must not run, the bytes stay as written and no backup is made, since
        // nothing was edited.
        Integration::editJSONFile(file, [&](json::Value&) { called = true; });
        EXPECT_FALSE(called) << text.substr(0, 40);
        EXPECT_EQ(readAll(file), text);
        EXPECT_FALSE(exists(file + Integration::kBackupSuffix)) << text.substr(0, 40);
    }
    // The status reads such files as empty ones.
    Home h;
    writeText(h.settings(), deep(150000));
    // The deep nesting sits under mcpServers in the state file, so the MCP check meets it too;
    // both checks read as absent instead of failing.
    writeText(h.places.claudeStatePath(), "{\"mcpServers\": " + deep(150000) + "}");
    auto status = Integration::status(h.places);
    EXPECT_FALSE(status.claudeCodeHooks);
    EXPECT_FALSE(status.claudeCodeMCP);
}

// Other programs' numbers are written back as they were: integers beyond 64 bits keep every digit,
// and no number changes its spelling.
TEST(IntegrationSettingsFile, NumbersOfOtherProgramsAreWrittenBackExactly) {
    TempDir dir;
    const auto file = dir / "settings.json";
    // Integers too large for 64 bits, both 64-bit extremes, and decimals whose text a double would
    // change (1.50, 2E+3, 0.1) must all come back with their exact spelling.
    const std::vector<std::string> numbers = {"123456789012345678901234567890",
                                              "-98765432109876543210",
                                              "18446744073709551615",
                                              "-9223372036854775808",
                                              "1.50",
                                              "2E+3",
                                              "0.1",
                                              "7"};
    std::string text = "{\"numbers\": [";
    for (const auto& n : numbers) {
        text += n + (&n == &numbers.back() ? "" : ", ");
    }
    // A top-level integer of 24 digits, well beyond any 64-bit type.
    text += "], \"sessionCount\": 100000000000000000000001}";
    writeText(file, text);
    Integration::editJSONFile(file,
                              [](json::Value& o) { Integration::addHooks(o, "/h/.local/bin/tovwelmo"); });
    const std::string written = readAll(file);
    // The writer puts each array element on its own line indented four spaces, with a comma after
    // all but the last, so each number is searched in that frame to prove its exact text.
    for (const auto& n : numbers) {
        EXPECT_NE(written.find("\n    " + n + (&n == &numbers.back() ? "\n" : ",\n")), std::string::npos)
            << n << " in " << written;
    }
    // Keys are written with " : " between key and value, and the 24-digit integer keeps every
    // digit.
    EXPECT_NE(written.find("\"sessionCount\" : 100000000000000000000001\n"), std::string::npos) << written;
    EXPECT_TRUE(parsed(file).contains("hooks"));
    // Writing it again changes no byte.
    Integration::editJSONFile(file,
                              [](json::Value& o) { Integration::addHooks(o, "/h/.local/bin/tovwelmo"); });
    EXPECT_EQ(readAll(file), written);
}

// Only a missing file starts empty: something there that is no readable regular file is the
// owner's, and a pipe would hold the reader forever.
TEST(IntegrationSettingsFile, SomethingThatIsNoRegularFileIsLeftAlone) {
    TempDir dir;
    const auto pipe = dir / "pipe.json";
    // mkfifo creates the pipe with mode 0600; the loop tries it and a folder, and neither may
    // reach the callback or get a backup.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const auto folder = dir / "folder.json";
    std::filesystem::create_directories(folder);
    for (const auto& path : {pipe, folder}) {
        bool called = false;
        Integration::editJSONFile(path, [&](json::Value&) { called = true; });
        EXPECT_FALSE(called) << path;
        EXPECT_FALSE(exists(path + Integration::kBackupSuffix)) << path;
    }
    // The pipe is still a pipe afterwards: no regular file was written in its place.
    EXPECT_TRUE(std::filesystem::is_fifo(pipe));
}

TEST(IntegrationSettingsFile, BackupOnceWithTheOriginalsMode) {
    TempDir dir;
    const auto file = dir / "settings.json";
    // The original holds a key with a slash and the decimal 1.50; the backup must keep these bytes
    // exactly.
    const std::string original = "{\"apiKeyHelper\": \"secret\", \"a/b\": 1.50}";
    writeText(file, original, 0640);
    Integration::editJSONFile(file, [](json::Value& o) { o["x"] = 1; });
    EXPECT_EQ(readAll(file + Integration::kBackupSuffix), original);
    EXPECT_EQ(modeOf(file + Integration::kBackupSuffix), 0640u);
    // Backup and rewritten file both keep the original's 0640, not the 0600 a newly created
    // settings file gets.
    EXPECT_EQ(modeOf(file), 0640u);
    EXPECT_NE(readAll(file).find("\"a/b\""), std::string::npos) << "slashes are written plainly";

    // A second edit finds the backup already there and leaves it, so it still holds the first
    // original, not the once-edited file.
    Integration::editJSONFile(file, [](json::Value& o) { o["y"] = 2; });
    EXPECT_EQ(readAll(file + Integration::kBackupSuffix), original) << "the backup is written once";
    // The parsed file holds both edits; 1.50 compares equal to 1.5 once parsed.
    EXPECT_EQ(parsed(file), (json::Value{{"apiKeyHelper", "secret"}, {"a/b", 1.5}, {"x", 1}, {"y", 2}}));
}

TEST(IntegrationSettingsFile, ASymbolicLinkIsWrittenThroughToItsTarget) {
    TempDir dir;
    const auto target = dir / "dotfiles/claude-settings.json";
    writeText(target, "{}", 0600);
    const auto file = dir / "home/.claude/settings.json";
    std::filesystem::create_directories(dir / "home/.claude");
    // A relative link, resolved from the link's own folder, to a settings file in another folder.
    std::filesystem::create_symlink("../../dotfiles/claude-settings.json", file);
    Integration::editJSONFile(file, [](json::Value& o) { o["x"] = true; });
    // The edit writes the target's content and keeps the link as a link instead of replacing it
    // with a regular file.
    EXPECT_TRUE(std::filesystem::is_symlink(file));
    EXPECT_EQ(parsed(target), (json::Value{{"x", true}}));
}

// Adding then removing own hooks on settings without a hooks key leaves no empty hooks object
// behind.
TEST(IntegrationSettingsEdits, RemovingHooksDropsTheKeyWhenOnlyOursWereThere) {
    json::Value settings = {{"env", {{"A", "1"}}}};
    Integration::addHooks(settings, "/h/.local/bin/tovwelmo");
    Integration::removeHooks(settings);
    EXPECT_EQ(settings, (json::Value{{"env", {{"A", "1"}}}}));
}

TEST(IntegrationSettingsEdits, ForeignShapesCountAsEmpty) {
    // Event values that are no array, or arrays of non-objects, count as holding no entries;
    // removal then drops them along with the hooks key.
    json::Value settings = {
        {"hooks", {{"SessionStart", "not a list"}, {"Stop", json::Value::array({1, 2})}}}};
    Integration::removeHooks(settings);
    EXPECT_FALSE(settings.contains("hooks"));

    // A hooks value of the wrong type, an array, is replaced so that every own hook can be added.
    json::Value notObject = {{"hooks", json::Value::array()}};
    Integration::addHooks(notObject, "/h/.local/bin/tovwelmo");
    EXPECT_TRUE(Integration::hasAllOwnHooks(notObject));
}

TEST(IntegrationSettingsEdits, RemovingTheDesktopServerLeavesAnEmptyServersObject) {
    json::Value config = {{"theme", "dark"}};
    // Unlike hooks, a config without mcpServers is left with an empty mcpServers object after
    // removal.
    Integration::removeDesktopServer(config);
    EXPECT_EQ(config, (json::Value{{"theme", "dark"}, {"mcpServers", json::Value::object()}}));
}

TEST(IntegrationSettingsEdits, OnlyTwoEventsDoNotMakeTheHooksConnected) {
    // Own entries under only two of the three events do not count; PreToolUse is required too.
    json::Value settings = {{"hooks",
                             {{"SessionStart", json::Value::array({ownEntry("/h/tovwelmo hook")})},
                              {"UserPromptSubmit", json::Value::array({ownEntry("/h/tovwelmo hook")})}}}};
    EXPECT_FALSE(Integration::hasAllOwnHooks(settings));
}

// A link path with a space is quoted for the shell that runs the hook; both forms are our own.
TEST(IntegrationSettingsEdits, HookCommandQuotingAndTheOwnEntryTest) {
    // A plain path is used as is; with a space it is wrapped in single quotes; an embedded single
    // quote becomes '\'': close the quote, an escaped quote, reopen.
    EXPECT_EQ(Integration::hookCommand("/Users/ann/.local/bin/tovwelmo"),
              "/Users/ann/.local/bin/tovwelmo hook");
    EXPECT_EQ(Integration::hookCommand("/Users/ann lee/.local/bin/tovwelmo"),
              "'/Users/ann lee/.local/bin/tovwelmo' hook");
    EXPECT_EQ(Integration::hookCommand("/Users/o'neil x/.local/bin/tovwelmo"),
              "'/Users/o'\\''neil x/.local/bin/tovwelmo' hook");

    struct Case {
        json::Value entry;
        bool own;
    };
    // An entry is ours when any of its hook objects has a string command running tovwelmo with the
    // hook argument, quoted or not; another argument, a non-string command, hooks that are no
    // array of objects, or an entry that is no object do not count.
    const std::vector<Case> cases = {
        {ownEntry("/Users/ann/.local/bin/tovwelmo hook"), true},
        {ownEntry("'/Users/ann lee/.local/bin/tovwelmo' hook"), true},
        {ownEntry("tovwelmo status"), false},
        {json::Value{{"hooks", json::Value::array({{{"type", "command"}}, {{"command", "tovwelmo hook"}}})}},
         true},
        {json::Value{{"hooks", json::Value::array({{{"command", 5}}})}}, false},
        {json::Value{{"hooks", "tovwelmo hook"}}, false},
        {json::Value{{"hooks", json::Value::array({"tovwelmo hook"})}}, false},
        {json::Value("tovwelmo hook"), false},
    };
    for (const auto& c : cases) {
        // dump() in the message shows which entry was judged wrongly.
        EXPECT_EQ(Integration::isOwnHookEntry(c.entry), c.own) << c.entry.dump();
    }
}
