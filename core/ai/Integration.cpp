/*
 * Connects the companion tool with Claude Code and Claude Desktop, removes it again, and reports
 * the current state. Each of status, connect and disconnect creates one Budget from
 * Places::timeLimit, so all the programs it runs share that limit: the login-shell lookup of
 * `claude` and the MCP removal and registration. run starts nothing once the limit is spent.
 * connect places the command link first, because the registration, the hooks and the Desktop entry
 * all name the link path rather than the tool. disconnect undoes the same steps, and each step
 * adds one report line that logChange joins into an action-log entry.
 */
#include "core/ai/Integration.hpp"

#include "core/common/ChildProcess.hpp"
#include "core/common/Fields.hpp"
#include "core/monitor/CommandLineText.hpp"
#include "core/store/WelmoStore.hpp"
#include "platform/Files.hpp"
#include "platform/Folders.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace welmo::Integration {

WELMO_FIELDS(IntegrationStatus, WELMO_FIELD(cliLinked), WELMO_FIELD(claudeCodeMCP),
             WELMO_FIELD(claudeCodeHooks), WELMO_FIELD(claudeDesktopInstalled), WELMO_FIELD(claudeDesktopMCP),
             WELMO_FIELD(claudeCLI))

namespace {

// status looks for this key in both Claude configuration files; IntegrationSettings.cpp writes the
// same name into the Desktop configuration.
constexpr const char* kServerName = "tovik-welmo";
// ".claude.json" also keeps Claude Code's history of projects: a large file is still a real one.
constexpr size_t kStateLimit = size_t(64) << 20;

// Removal uses the user scope, the same scope that registerArguments adds to.
const std::vector<std::string> kUnregister = {"mcp", "remove", kServerName, "--scope", "user"};

// The registration names the link, not the tool, so it stays valid while placeLink points the link
// somewhere else; "mcp" is the argument the link is run with.
std::vector<std::string> registerArguments(const std::string& link) {
    return {"mcp", "add", "--transport", "stdio", "--scope", "user", kServerName, "--", link, "mcp"};
}

using Steady = std::chrono::steady_clock;

// What is left of the time limit of one status, connect or disconnect for the programs it runs.
class Budget {
  public:
    // The end is fixed when the Budget is made; left never goes below zero, and at zero run
    // refuses to start a program.
    explicit Budget(const Places& places) : end_(Steady::now() + places.timeLimit) {}
    std::chrono::milliseconds left() const {
        return std::max(std::chrono::milliseconds(0),
                        std::chrono::duration_cast<std::chrono::milliseconds>(end_ - Steady::now()));
    }

  private:
    Steady::time_point end_;
};

// Follows links: a link whose target is gone is no file.
bool fileExists(const std::string& path) {
    struct stat st {};
    // stat follows links, so a dangling link does not count as a file.
    return ::stat(path.c_str(), &st) == 0;
}

bool isExecutableFile(const std::string& path) {
    struct stat st {};
    // Directories are excluded because access with X_OK succeeds on a searchable folder.
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The file's JSON object; anything else counts as an empty one.
json::Value readObject(const std::string& path) {
    auto bytes = platform::readRegularFile(path, kStateLimit, {std::nullopt, true});
    // Any failure to read the file gives an empty object, so status reports nothing registered.
    if (!bytes) {
        return json::Value::object();
    }
    auto parsed = json::parse(*bytes);
    return parsed && parsed->is_object() ? std::move(*parsed) : json::Value::object();
}

bool registersServer(const json::Value& object) {
    auto servers = object.find("mcpServers");
    // Any entry under the name counts, whatever it holds.
    return servers != object.end() && servers->is_object() && servers->contains(kServerName);
}

// Strips leading and trailing whitespace: "  /usr/bin/claude\n" gives "/usr/bin/claude", and all
// whitespace gives "".
std::string trimmed(const std::string& s) {
    const char* space = " \t\n\r\v\f";
    size_t b = s.find_first_not_of(space);
    if (b == std::string::npos) {
        return "";
    }
    return s.substr(b, s.find_last_not_of(space) - b + 1);
}

std::optional<std::string> linkTarget(const std::string& path) {
    struct stat st {};
    // lstat rather than stat, so only a link itself is read and anything else gives nothing.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
        return std::nullopt;
    }
    std::error_code ec;
    auto target = std::filesystem::read_symlink(path, ec);
    if (ec) {
        return std::nullopt;
    }
    return target.string();
}

// Makes the link; a report line on failure. Only a symbolic link is ever removed from its place:
// a file or folder there is the owner's own.
std::optional<std::string> placeLink(const std::string& link, const std::string& toolPath) {
    std::error_code ec;
    // Makes the link's folder, such as ".local/bin" under home, if it is missing.
    std::filesystem::create_directories(platform::parentPath(link), ec);
    if (ec) {
        return "CLI link failed: " + ec.message();
    }
    // A link already pointing at toolPath is left as it is; a missing link compares unequal.
    if (linkTarget(link) == toolPath) {
        return std::nullopt;
    }
    struct stat st {};
    // lstat also finds a dangling link or one pointing elsewhere, and both are replaced.
    if (::lstat(link.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) {
            return "CLI link failed: " + link + " is not a symbolic link; it was left as it is";
        }
        ::unlink(link.c_str());
    }
    if (::symlink(toolPath.c_str(), link.c_str()) != 0) {
        return std::string("CLI link failed: ") + std::strerror(errno);
    }
    return std::nullopt;
}

} // namespace

const Places& Places::machine() {
    // A function-local static, so home is read once per process; an empty root leaves the absolute
    // paths as they are.
    static const Places places{platform::folders()->home(), ""};
    return places;
}

std::string Places::cliLinkPath() const {
    return platform::joinPath(home, ".local/bin/tovwelmo");
}
std::string Places::claudeSettingsPath() const {
    return platform::joinPath(home, ".claude/settings.json");
}
std::string Places::claudeStatePath() const {
    return platform::joinPath(home, ".claude.json");
}
std::string Places::claudeDesktopConfigPath() const {
    return platform::joinPath(home, "Library/Application Support/Claude/claude_desktop_config.json");
}
std::string Places::claudeDesktopApp() const {
    // With the empty root this is "/Applications/Claude.app"; tests prefix a fixture folder.
    return root + "/Applications/Claude.app";
}
std::vector<std::string> Places::claudeCandidates() const {
    // Order matters: findClaude takes the first candidate that is an executable file.
    return {platform::joinPath(home, ".local/bin/claude"), platform::joinPath(home, ".claude/local/claude"),
            platform::joinPath(home, ".npm-global/bin/claude"), root + "/opt/homebrew/bin/claude",
            root + "/usr/local/bin/claude"};
}

namespace {

std::optional<std::string> findClaude(const Places& places, const Budget& budget) {
    // The shell is asked only when no candidate path holds an executable.
    for (const auto& candidate : places.claudeCandidates()) {
        if (isExecutableFile(candidate)) {
            return candidate;
        }
    }
    // A login shell reads the owner's login files, where such programs are often put on the path.
    auto found = run(places.shell, {"-lc", "command -v claude"}, budget.left());
    auto path = trimmed(found.output);
    // The exit status must be 0 and the output an absolute path; `command -v` prints a definition
    // rather than a path for an alias or function, and the '/' check rejects that.
    if (found.status == 0 && !path.empty() && path.front() == '/') {
        return path;
    }
    return std::nullopt;
}

} // namespace

IntegrationStatus status(const Places& places) {
    const Budget budget(places);
    // Every field is read afresh; only the claudeCLI lookup may spend the budget.
    IntegrationStatus s;
    s.claudeCodeHooks = hasAllOwnHooks(readObject(places.claudeSettingsPath()));
    s.claudeCodeMCP = registersServer(readObject(places.claudeStatePath()));
    s.claudeDesktopMCP = registersServer(readObject(places.claudeDesktopConfigPath()));
    s.cliLinked = fileExists(places.cliLinkPath());
    s.claudeDesktopInstalled = fileExists(places.claudeDesktopApp());
    s.claudeCLI = findClaude(places, budget);
    return s;
}

std::optional<std::string> findClaudeCLI(const Places& places) {
    // A fresh Budget, so the lookup gets the whole time limit.
    return findClaude(places, Budget(places));
}

RunResult run(const std::string& path, const std::vector<std::string>& arguments,
              std::chrono::milliseconds limit) {
    // A zero or negative limit returns status -1 without starting anything.
    if (limit <= std::chrono::milliseconds(0)) {
        return {-1, "not run: the time limit was spent"};
    }
    ChildSpec spec;
    spec.program = path;
    spec.arguments = arguments;
    // Standard error goes into the same output, so a failure's message reaches the report line.
    spec.errorToOutput = true;
    spec.timeout = limit;
    auto child = runChild(spec);
    if (!child.launched) {
        return {-1, "cannot run " + path};
    }
    // The status stays -1 after a timeout or a death by signal; only a normal exit sets it, for
    // example exit code 1 from a failed `mcp add`.
    RunResult r{-1, repairUTF8(child.output)};
    if (child.timedOut) {
        r.output += "(stopped: still running when the time limit ran out)";
    } else if (child.signal == 0) {
        r.status = child.exitCode;
    }
    return r;
}

std::vector<std::string> connect(const std::string& toolPath, const Places& places) {
    const Budget budget(places);
    std::vector<std::string> lines;
    const std::string link = places.cliLinkPath();
    // The later steps still run after a link failure, and they name the link path either way.
    if (auto failed = placeLink(link, toolPath)) {
        lines.push_back(*failed);
    } else {
        lines.push_back("CLI: " + link + " \u2192 " + toolPath);
    }

    if (auto claude = findClaude(places, budget)) {
        // Its result is not checked, since there may be no earlier registration to remove.
        run(*claude, kUnregister, budget.left()); // an earlier registration goes first
        auto added = run(*claude, registerArguments(link), budget.left());
        lines.push_back(added.status == 0 ? "Claude Code: MCP server tovik-welmo added (user scope)"
                                          : "Claude Code: mcp add failed: " + added.output);
    } else {
        lines.push_back("Claude Code CLI not found: MCP server not registered (hooks still added)");
    }
    // Index of the Claude Code line just pushed; only the not-found variant ends with the hooks
    // promise.
    const size_t notFound = lines.size() - 1;

    const std::string settings = places.claudeSettingsPath();
    // editJSONFile backs up an existing settings file before it writes.
    if (auto failed = editJSONFile(settings, [&](json::Value& object) { addHooks(object, link); })) {
        // The line above promised the hooks; it must not contradict the one that follows.
        const std::string promise = " (hooks still added)";
        std::string& line = lines[notFound];
        // Cuts the promise, leaving "…MCP server not registered" ahead of the failure line.
        if (line.size() > promise.size() && line.ends_with(promise)) {
            line.resize(line.size() - promise.size());
        }
        lines.push_back("Claude Code: hooks not added: " + *failed);
    } else {
        lines.push_back("Claude Code: hooks added to " + settings);
    }

    // Without the Desktop app this step is skipped and adds no line.
    if (fileExists(places.claudeDesktopApp())) {
        if (auto failed = editJSONFile(places.claudeDesktopConfigPath(),
                                       [&](json::Value& object) { addDesktopServer(object, link); })) {
            lines.push_back("Claude Desktop: MCP server not added: " + *failed);
        } else {
            lines.push_back("Claude Desktop: MCP server added (restart Claude to load it)");
        }
    }
    return lines;
}

std::vector<std::string> disconnect(const Places& places) {
    const Budget budget(places);
    std::vector<std::string> lines;
    // Without a `claude` program nothing is unregistered and no Claude Code MCP line is added.
    if (auto claude = findClaude(places, budget)) {
        run(*claude, kUnregister, budget.left());
        lines.push_back("Claude Code: MCP server removed");
    }
    const std::string settings = places.claudeSettingsPath();
    if (fileExists(settings)) {
        // Without a backup the file was none of the owner's before connect made it (an edit of
        // theirs backs it up first): left with nothing but an empty object, it goes again, with the
        // backup this edit made of our hooks and the folder when that is left empty.
        const std::string backup = settings + kBackupSuffix;
        struct stat st {};
        // Checked before the edit, because editJSONFile writes the backup: no backup yet and a
        // regular file mean connect created it.
        const bool ours =
            ::lstat(backup.c_str(), &st) != 0 && ::lstat(settings.c_str(), &st) == 0 && S_ISREG(st.st_mode);
        auto failed = editJSONFile(settings, removeHooks);
        lines.push_back(failed ? "Claude Code: hooks not removed: " + *failed : "Claude Code: hooks removed");
        if (!failed && ours) {
            auto bytes = platform::readRegularFile(settings, kStateLimit, {std::nullopt, true});
            auto left = bytes ? json::parse(*bytes) : std::nullopt;
            // Only an exactly empty object is deleted; any other key keeps the file. rmdir fails
            // on a folder that still holds anything, so the folder goes only when empty.
            if (left && left->is_object() && left->empty()) {
                ::unlink(settings.c_str());
                ::unlink(backup.c_str());
                ::rmdir(platform::parentPath(settings).c_str());
            }
        }
    }
    // Only an existing configuration is edited, since editJSONFile would create a missing file.
    if (fileExists(places.claudeDesktopConfigPath())) {
        auto failed = editJSONFile(places.claudeDesktopConfigPath(), removeDesktopServer);
        lines.push_back(failed ? "Claude Desktop: MCP server not removed: " + *failed
                               : "Claude Desktop: MCP server removed");
    }
    const std::string link = places.cliLinkPath();
    struct stat st {};
    // lstat finds a dangling link too; a removed link adds no report line.
    if (::lstat(link.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) {
            ::unlink(link.c_str());
        } else {
            lines.push_back("CLI link left in place: " + link + " is not a symbolic link");
        }
    }
    return lines;
}

void logChange(bool connected, const std::vector<std::string>& lines) {
    std::string detail;
    for (const auto& line : lines) {
        // Joined with "; ", e.g. "CLI: …; Claude Code: hooks added to …"; the entry carries pid 0.
        detail += (detail.empty() ? "" : "; ") + line;
    }
    WelmoStore::appendAction(
        {welmo::Clock::now(), "owner", connected ? "connect" : "disconnect", 0, "Claude", detail});
}

} // namespace welmo::Integration
