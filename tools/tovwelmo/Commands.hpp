#pragma once
// The companion tool's commands; main only picks one.

#include "core/ai/AIOperations.hpp"
#include "core/compact/CompactJson.hpp"
#include "core/monitor/WelmoConfig.hpp"
#include "core/monitor/WelmoSnapshot.hpp"
#include "tools/common/CommandTable.hpp"

#include <cstdio>
#include <functional>
#include <optional>
#include <string>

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

// The compact status for AI tools, from the machine's sources or from the given ones. Bad
// arguments throw cli::UsageError.
int statusCommand(const Args& args, const cli::Streams& io);
int status(const Args& args, const StatusSources& sources, FILE* out, FILE* err);

// Scans a folder (the startup volume without one) and prints the compact disk-usage summary.
int diskUsageCommand(const Args& args, const cli::Streams& io);

// What the cleanup would offer now, as compact entries.
int cleanupPreviewCommand(const Args& args, const cli::Streams& io);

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
// it returns, so that it closes its socket and its sessions first.
int termHostCommand(const Args& args, const cli::Streams& io);

} // namespace welmo::tovwelmo
