#pragma once
// What the apps page shows, computed without a view: which long-running processes, programs and AI
// tasks it lists, how each row reads and which rows carry a quit or stop button. The load page's
// three heaviest programs use the same program row.

#include "core/monitor/WelmoSnapshot.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace welmo {

inline constexpr size_t kLongRunningRows = 4;
inline constexpr size_t kProgramRows = 6;
inline constexpr size_t kAITaskRows = 6;
// An AI task is worth listing from 1 % of a core or from 100,000,000 bytes.
inline constexpr double kAITaskMinCPU = 1.0;
inline constexpr uint64_t kAITaskMinBytes = 100000000;

// The reason the process control logs for a stop from the panel.
inline constexpr const char* kOwnerStopReason = "остановлено владельцем из меню Tovik Welmo";

struct ProgramRowText {
    std::string name;
    std::string bundlePath;  // the row's identity and its icon
    bool aiTag = false;      // an AI application
    std::string figures;     // "12%  1.5 ГБ"
    bool quitButton = false; // only the owner's own programs
    bool operator==(const ProgramRowText&) const = default;
};
ProgramRowText programRowText(const AppGroup& app);

struct LongRunningRowText {
    int32_t pid = 0;
    std::string name;
    bool aiTag = false;
    std::string figures; // "87% · 12 мин"
    bool stopButton = false;
    bool operator==(const LongRunningRowText&) const = default;
};
LongRunningRowText longRunningRowText(const LongCPUProcess& process);

struct AITaskRowText {
    int32_t pid = 0;
    std::string name;
    std::string tooltip; // the command line
    std::string pidText; // "pid 4242"
    std::string figures;
    bool operator==(const AITaskRowText&) const = default;
};
AITaskRowText aiTaskRowText(const ProcessSample& task);

// The page's lists, each already cut to its length; an empty list means no section.
std::vector<LongCPUProcess> longRunningShown(const std::optional<std::vector<LongCPUProcess>>& longCPU);
std::vector<AppGroup> programsShown(const std::vector<AppGroup>& apps);
bool aiTaskWorthListing(const ProcessSample& task);
std::vector<ProcessSample> aiTasksShown(const std::vector<ProcessSample>& tasks);

// What a row stands for and acts on, its figures left out: a newer sample's record of the same
// identity is shown in the row's place with its new figures.
std::string programIdentity(const AppGroup& app); // bundle, name, bundle id, main pid, category
std::string longRunningIdentity(const LongCPUProcess& process);
std::string aiTaskIdentity(const ProcessSample& task);
// The rows of the apps page, each named by its list and its identity, in the page's order.
std::vector<std::string> appsPageRows(const WelmoSnapshot& snapshot);

std::string longRunningTitle();
std::string programsTitle();
std::string aiTasksTitle();
std::string uninstallLinkText();
std::string updatesLinkText();
std::string stopTooltip();

} // namespace welmo
