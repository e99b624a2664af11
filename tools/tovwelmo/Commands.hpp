#pragma once
// The companion tool's commands; main only picks one.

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

} // namespace welmo::tovwelmo
