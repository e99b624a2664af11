#pragma once
// The companion tool's commands; main only picks one.

#include "core/monitor/WelmoConfig.hpp"
#include "core/monitor/WelmoSnapshot.hpp"

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace welmo::tovwelmo {

using Args = std::vector<std::string>;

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

// "status [--line] [--top N] [--pretty] [--interval S]": the compact status for AI tools.
int status(const Args& args);
int status(const Args& args, const StatusSources& sources, FILE* out, FILE* err);
extern const char* const kStatusUsage;

// "disk-usage [PATH] [--depth N]": scans a folder (the startup volume without one) and prints the
// compact disk-usage summary.
int diskUsage(const Args& args);
int diskUsage(const Args& args, FILE* out, FILE* err);
extern const char* const kDiskUsageUsage;

} // namespace welmo::tovwelmo
