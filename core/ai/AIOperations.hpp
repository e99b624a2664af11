#pragma once
// The companion tool's operations for AI tools, each a plain function: arguments in, the JSON that
// the AI tool reads out. The command line and the MCP server are thin layers over them.

#include "core/ai/AIProcessControl.hpp"
#include "core/apps/UninstallRecords.hpp"
#include "core/compact/CompactJson.hpp"
#include "core/monitor/WelmoConfig.hpp"
#include "core/monitor/WelmoSnapshot.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace welmo::AIOperations {

// The caller's arguments are wrong; nothing was done.
struct BadInput : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};
// The work itself failed: a request that could not be filed, an id that no mailbox holds.
struct Failed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// What the operations read besides the store; tests put stand-ins in.
struct Sources {
    std::function<std::optional<WelmoSnapshot>()> snapshot; // a fresh status file, else our own sample
    std::function<bool()> appRunning;                       // whether the owner will see a request
    std::function<std::optional<Uninstall::App>(const std::string& typed)> findApp;
    std::function<std::optional<int32_t>()> myAgent; // the agent whose session the caller serves
    std::function<WelmoConfig()> config;
    std::function<std::optional<std::string>()> currentDirectory; // nothing when it is gone
    std::function<double()> clock;                                // seconds, steady
    std::function<void(double seconds)> sleep;
    static Sources machine();
};

// Files a request and answers with its id. Targets are running programs named as the AI tool
// sees them: a name, a bundle identifier or path, or a pid of one of the program's processes.
Compact::Value suggestQuit(const std::string& reason, const std::vector<std::string>& targets,
                           const Sources& s);
Compact::Value suggestCleanup(const std::string& reason, const std::vector<std::string>& itemIDs,
                              const Sources& s);
Compact::Value suggestUninstall(const std::string& reason, const std::string& app, const Sources& s);
// Relative paths count from the current folder; what is named must exist.
Compact::Value scan(const std::optional<std::string>& volume, const std::optional<std::string>& path,
                    const Sources& s);

// The request of that id as it stands in whichever mailbox holds it: the answered record, or the
// pending one; for a scan the answer text, or a pending status.
Compact::Value answer(const std::string& id);

// Stops the process and its AI-task descendants for the caller's agent (the owner's when the
// caller runs under no agent). ok is false when refused or when there is no such process.
StopResult stop(int32_t pid, bool force, const std::string& reason, const Sources& s);

// Waits until the load is below "overloaded", looking every 3 s, at most `timeout` seconds.
struct Capacity {
    bool ready = false;
    Compact::Value json;
};
Capacity waitForCapacity(double timeout, const Sources& s);

} // namespace welmo::AIOperations
