#pragma once
// Makes the companion tool reachable by AI coding tools: a fixed command link in the home folder,
// the tool registered as an MCP server with Claude Code (through its `claude` program) and Claude
// Desktop, and the hooks in the Claude Code settings. Everything is read afresh on each call.

#include "core/common/Record.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace welmo::Integration {

// Not plain `Status`: Xlib defines that name as a macro.
struct IntegrationStatus {
    bool cliLinked = false;       // something exists where the link points (a dangling link does not count)
    bool claudeCodeMCP = false;   // ".claude.json" registers "tovik-welmo"
    bool claudeCodeHooks = false; // every hook event holds an own entry
    bool claudeDesktopInstalled = false; // "/Applications/Claude.app" exists
    bool claudeDesktopMCP = false;       // the Claude Desktop configuration registers "tovik-welmo"
    std::optional<std::string> claudeCLI;

    bool claudeCodeConnected() const { return claudeCodeMCP && claudeCodeHooks; }
    bool operator==(const IntegrationStatus&) const = default;
};
WELMO_RECORD(IntegrationStatus);

// Where the integration looks. The machine's home is taken once per process; tests point every
// place at a fixture tree.
struct Places {
    std::string home;
    std::string root;               // prefix of the absolute paths ("/Applications/Claude.app", …)
    std::string shell = "/bin/zsh"; // asked for `claude` when no candidate path holds it
    // For the program runs of one status, connect or disconnect together: a `claude` or login shell
    // that hangs cannot hold the switch, however many runs it takes.
    std::chrono::milliseconds timeLimit{std::chrono::seconds(30)};

    static const Places& machine();

    std::string cliLinkPath() const;        // ".local/bin/tovwelmo"
    std::string claudeSettingsPath() const; // ".claude/settings.json"
    std::string claudeStatePath() const;    // ".claude.json"
    std::string claudeDesktopConfigPath() const;
    std::string claudeDesktopApp() const; // "/Applications/Claude.app" under the root
    std::vector<std::string> claudeCandidates() const;
};

IntegrationStatus status(const Places& places = Places::machine());
// Links the tool, registers the MCP server and the hooks; one English report line per step.
std::vector<std::string> connect(const std::string& toolPath, const Places& places = Places::machine());
std::vector<std::string> disconnect(const Places& places = Places::machine());
std::optional<std::string> findClaudeCLI(const Places& places = Places::machine());

struct RunResult {
    int32_t status = -1; // -1 when the program could not be started or had to be stopped
    std::string output;  // standard output and error together, invalid UTF-8 replaced, not trimmed
};
// Runs the program with the arguments; a program still running at the limit is stopped, and none
// is started with no time left.
RunResult run(const std::string& path, const std::vector<std::string>& arguments,
              std::chrono::milliseconds limit = std::chrono::seconds(30));

// The action-log entry of one switch: actor "owner", kind "connect" or "disconnect", name "Claude".
void logChange(bool connected, const std::vector<std::string>& lines);

// Settings file edits.

struct HookEvent {
    const char* event;
    const char* matcher; // null: the entry has no matcher
};
inline constexpr HookEvent hookEvents[] = {
    {"SessionStart", nullptr},
    {"UserPromptSubmit", nullptr},
    {"PreToolUse", "Bash|Task|Agent"},
};

// The hook's command: the link path, shell-quoted when it needs to be, and " hook".
std::string hookCommand(const std::string& linkPath);
// An entry whose hooks run this tool's hook, in either form of hookCommand.
bool isOwnHookEntry(const json::Value& entry);
// Whether every hook event of the settings holds an own entry.
bool hasAllOwnHooks(const json::Value& settings);

void addHooks(json::Value& settings, const std::string& linkPath);
void removeHooks(json::Value& settings);
void addDesktopServer(json::Value& config, const std::string& linkPath);
void removeDesktopServer(json::Value& config);

// Reads the file's object, keeps a one-time backup beside it, applies the edit and writes the
// result pretty-printed. A file that exists but cannot be read, or is not a JSON object, is left
// untouched. The file keeps its mode (0600 when new); a symbolic link is written through. Nothing
// when the file was written, else why it was left as it was.
std::optional<std::string> editJSONFile(const std::string& path,
                                        const std::function<void(json::Value&)>& edit);

// The backup's name: the file's path with this appended.
inline constexpr const char* kBackupSuffix = ".bak-tovwelmo";

} // namespace welmo::Integration
