/*
 * Computes the apps page from a snapshot without a view: which long-running processes, programs
 * and AI tasks it lists, each list cut to its row count, and how each row reads. It also builds a
 * string identity per row that leaves the figures out. appsPageRows chains these in page order:
 * long-running first, then programs, then AI tasks, each row tagged with its list's name.
 */
#include "Tovik_Welmo/panel/model/AppsPageTexts.hpp"

#include "Tovik_Welmo/common/model/Localized.hpp"
#include "Tovik_Welmo/common/model/NumberTexts.hpp"
#include "Tovik_Welmo/common/model/ShownName.hpp"
#include "Tovik_Welmo/common/model/SizeTexts.hpp"
#include "core/common/Numbers.hpp"

#include <algorithm>
#include <cstddef>

namespace welmo {

namespace {

std::string figures(double cpuPercent, uint64_t memoryBytes) {
    // CPU is formatted with no decimals, then two spaces and the memory in MB or GB.
    return formatFixed(cpuPercent, 0) + "%  " + sizeTextMBGB(memoryBytes);
}

template <class T> std::vector<T> firstOf(const std::vector<T>& all, size_t count) {
    // Takes min(count, size), so a shorter list comes back whole and a count of 0 gives an empty
    // one.
    return std::vector<T>(all.begin(), all.begin() + std::ptrdiff_t(std::min(count, all.size())));
}

} // namespace

ProgramRowText programRowText(const AppGroup& app) {
    // Fields follow ProgramRowText's order; the quit button goes only to user apps and the AI tag
    // only to AI agents.
    return {shownName(app.name), app.bundlePath, app.category == ProcessCategory::aiAgent,
            figures(app.cpuPercent, app.memoryBytes), app.category == ProcessCategory::userApp};
}

LongRunningRowText longRunningRowText(const LongCPUProcess& p) {
    LongRunningRowText row;
    row.pid = p.pid;
    // A user app with a known application name shows that name; any other process shows its
    // process name.
    row.name = shownName(p.category == ProcessCategory::userApp && p.appName ? *p.appName : p.name);
    row.aiTag = p.category == ProcessCategory::aiTask;
    // Only AI tasks get a stop button, so the button and the AI tag go to the same rows.
    row.stopButton = row.aiTag;
    // The average is cut, not rounded: 87.9 reads 87.
    row.figures = integerText(p.averageCPU, ToInteger::truncated) + localized("% · ") +
                  formatInteger(p.minutes) + localized(" мин");
    return row;
}

AITaskRowText aiTaskRowText(const ProcessSample& task) {
    return {task.pid, shownName(task.name), task.arguments, "pid " + formatInteger(task.pid),
            figures(task.cpuPercent, task.memoryBytes)};
}

std::vector<LongCPUProcess> longRunningShown(const std::optional<std::vector<LongCPUProcess>>& longCPU) {
    // A snapshot without a long-CPU list gives an empty list, so the section is not shown.
    return longCPU ? firstOf(*longCPU, kLongRunningRows) : std::vector<LongCPUProcess>{};
}

std::vector<AppGroup> programsShown(const std::vector<AppGroup>& apps) {
    return firstOf(apps, kProgramRows);
}

bool aiTaskWorthListing(const ProcessSample& task) {
    // Either threshold is enough: 0.5 % CPU with 200,000,000 bytes is listed.
    return task.cpuPercent >= kAITaskMinCPU || task.memoryBytes >= kAITaskMinBytes;
}

std::vector<ProcessSample> aiTasksShown(const std::vector<ProcessSample>& tasks) {
    std::vector<ProcessSample> out;
    for (const auto& task : tasks) {
        // Stops once kAITaskRows are kept. A task below both thresholds uses no row, so a later
        // task can take its place.
        if (out.size() == kAITaskRows) {
            break;
        }
        if (aiTaskWorthListing(task)) {
            out.push_back(task);
        }
    }
    return out;
}

std::string programIdentity(const AppGroup& app) {
    // Fields are joined by newlines; a missing bundle id becomes an empty field, so the field
    // count stays the same.
    return app.bundlePath + '\n' + app.name + '\n' + app.bundleID.value_or("") + '\n' +
           formatInteger(app.mainPid) + '\n' + formatInteger(int64_t(app.category));
}

std::string longRunningIdentity(const LongCPUProcess& p) {
    // Uses the name as the row shows it (the application name for user apps), not always the raw
    // process name.
    return formatInteger(p.pid) + '\n' + longRunningRowText(p).name + '\n' +
           formatInteger(int64_t(p.category));
}

std::string aiTaskIdentity(const ProcessSample& task) {
    return formatInteger(task.pid) + '\n' + task.name + '\n' + task.arguments;
}

std::vector<std::string> appsPageRows(const WelmoSnapshot& s) {
    std::vector<std::string> rows;
    for (const auto& p : longRunningShown(s.longCPU)) {
        // Each row starts with its list's tag, so equal identities in different lists stay
        // distinct.
        rows.push_back("long\n" + longRunningIdentity(p));
    }
    for (const auto& app : programsShown(s.apps)) {
        rows.push_back("program\n" + programIdentity(app));
    }
    for (const auto& task : aiTasksShown(s.aiTasks)) {
        rows.push_back("task\n" + aiTaskIdentity(task));
    }
    return rows;
}

std::string longRunningTitle() {
    return localized("Долго грузят процессор");
}

std::string programsTitle() {
    return localized("Тяжёлые программы");
}

std::string aiTasksTitle() {
    return localized("Запущено AI (AI может остановить само)");
}

std::string uninstallLinkText() {
    return localized("Удалить программу…");
}

std::string updatesLinkText() {
    return localized("Обновления программ…");
}

std::string stopTooltip() {
    return localized("Остановить");
}

} // namespace welmo
