#pragma once
// The companion tool's commands; main only picks one.

#include "core/ai/AIOperations.hpp"
#include "core/ai/Integration.hpp"
#include "core/ai/McpServer.hpp"
#include "core/compact/CompactJson.hpp"
#include "core/monitor/WelmoConfig.hpp"
#include "core/monitor/WelmoSnapshot.hpp"
#include "tools/common/CommandTable.hpp"
#include "tools/tovwelmo/Programs.hpp"
#include "tools/tovwelmo/hook/Hook.hpp"

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace welmo::tovwelmo {

using cli::Args;

// Where `status` takes its figures from: the store and the machine, or stand-ins.
struct StatusSources {
    std::string statusFile; // named when its read does not answer
    std::string configFile;
    std::function<std::optional<std::string>()> storeProblem;
    std::function<std::optional<WelmoSnapshot>()> readStatus; // a fresh, sound status file
    std::function<WelmoConfig()> loadConfig;
    std::function<WelmoSnapshot(const WelmoConfig&, double interval)> sample;
    std::function<void()> findAgent;
    double sampleOverhead = 0; // what one sample takes beyond its interval
    static StatusSources machine();
};

// What a status asks for.
struct StatusRequest {
    bool line = false; // the one-line text instead of the JSON
    bool pretty = false;
    int top = 10;          // processes and AI tasks listed, from 0 to kMostTop
    double interval = 1.0; // of a sample of our own
};
inline constexpr int kMostTop = 1000;
// The status text, or (ok false) why there is none; never longer than one sample.
struct StatusAnswer {
    bool ok = false;
    std::string text;
};
StatusAnswer statusAnswer(const StatusRequest& request, const StatusSources& sources);

// The compact status for AI tools, from the machine's sources or from the given ones. Bad
// arguments throw cli::UsageError.
int statusCommand(const Args& args, const cli::Streams& io);
int status(const Args& args, const StatusSources& sources, FILE* out, FILE* err);

// Scans a folder (the startup volume without one) and prints the compact disk-usage summary.
int diskUsageCommand(const Args& args, const cli::Streams& io);
inline constexpr int kDiskDepth = 3;      // what the application answers scan requests with
inline constexpr int kMostDiskDepth = 64; // deeper than any tree worth printing
// The summary the command prints; a path that cannot be scanned throws std::runtime_error, a
// scan cancelled on the way throws Mcp::Cancelled.
Compact::Value diskUsage(const std::optional<std::string>& path, int depth,
                         const Mcp::Cancellation& cancel = Mcp::Cancellation());

// What the cleanup would offer now, as compact entries with their total; the command and the MCP
// tool answer the same.
int cleanupPreviewCommand(const Args& args, const cli::Streams& io);
Compact::Value cleanupPreview();

// The requests, stop and wait of AI tools: each prints the operation's JSON. Bad arguments throw
// cli::UsageError, a failure of the work exits with 1 and a line on io.err.
using AIOperations::Sources;
int suggestQuit(const Args& args, const Sources& sources, const cli::Streams& io);
int suggestCleanup(const Args& args, const Sources& sources, const cli::Streams& io);
int suggestUninstall(const Args& args, const Sources& sources, const cli::Streams& io);
int scan(const Args& args, const Sources& sources, const cli::Streams& io);
int answer(const Args& args, const Sources& sources, const cli::Streams& io);
int stop(const Args& args, const Sources& sources, const cli::Streams& io);
int waitForCapacity(const Args& args, const Sources& sources, const cli::Streams& io);

// The MCP server's tools: each a thin layer over one of the operations above.
std::vector<Mcp::Tool> mcpTools(const Sources& sources, const StatusSources& statusSources);
Mcp::Info mcpInfo();
// Serves MCP on standard input and output until the client closes its end.
int mcp(const Args& args, const cli::Streams& io);

// The hook (see hook/Hook.hpp) on the machine's status file; its arguments are ignored.
int hookCommand(const Args& args, const cli::Streams& io);

// The integration's status record, or the report lines of connect (linking `tool` unless --tool
// names another) and disconnect; a change is logged as the owner's.
int integration(const Args& args, const Integration::Places& places, const std::string& tool,
                const cli::Streams& io);
int integrationCommand(const Args& args, const cli::Streams& io);

// One of the above on the machine's own sources.
cli::Command::Handler onMachine(int (*command)(const Args&, const Sources&, const cli::Streams&));

// The operation's JSON as one line on io.out.
void printJSON(const Compact::Value& value, const cli::Streams& io);
// Runs an operation; its complaint about the arguments becomes a usage error.
template <class F> auto checked(F operation) {
    try {
        return operation();
    } catch (const AIOperations::BadInput& e) {
        throw cli::UsageError(e.what());
    }
}
// The text of a reason option that must be given.
std::string requiredReason(const cli::Arguments& arguments);

// The terminal session host on the store's socket, until SIGTERM, SIGHUP or its idle rule ends it;
// it returns, so that it closes its socket and its sessions first. It runs in a program of its own
// (kHostProgram), so that the tool's other commands load none of the remote-access libraries.
int termHostCommand(const Args& args, const cli::Streams& io);

// The session host's row of a command table, the same in the tool and in the host program.
cli::Command termHostRow(cli::Command::Handler run);
// `tovwelmo term-host`: replaces this process with the host program beside the running executable
// (never one found through PATH), with the same arguments, `firstArgument` as its argv[0], so that
// the host's command line reads as the tool's. Returns only when that fails: 1 with a line on
// io.err.
int runHostProgram(const std::string& firstArgument, const Args& args, const cli::Streams& io);
// The same with the program's path given.
int runHostProgram(const std::string& program, const std::string& firstArgument, const Args& args,
                   const cli::Streams& io);

} // namespace welmo::tovwelmo
