#pragma once

#include "platform/ProcessInfo.hpp"

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <set>

namespace welmo::platform::fake {

struct FakeProcess {
    ProcessBasics basics;
    std::optional<ProcessCommandLine> commandLine;
    // Handed out as the record's usage, whatever `basics.usage` holds.
    std::optional<ProcessUsage> usage;
};

// A process table that the test fills in. The hook runs at the start of every command-line query,
// so a test can make a query block or count it. Tables are set before reads start.
class FakeProcessInfo final : public ProcessInfo {
  public:
    std::map<int32_t, FakeProcess> processes;
    // Pids listed by allPids without a record (processes that end between the two calls).
    std::vector<int32_t> vanished;
    uint32_t uid = 501;
    std::optional<std::function<int32_t(int32_t)>> responsibility;
    std::function<void(int32_t pid)> beforeCommandLine;
    // The parents that adopt orphans.
    std::set<int32_t> reapers{1};
    // False: the short records cannot be listed at all.
    bool listable = true;

    mutable std::atomic<int> basicsQueries{0};
    mutable std::atomic<int> commandLineQueries{0};
    // Passes over the whole table.
    mutable std::atomic<int> passes{0};

    std::vector<int32_t> allPids() const override;
    std::optional<ProcessBasics> basics(int32_t pid) const override;
    std::vector<ProcessEntry> everyProcess() const override;
    std::optional<std::vector<KernelProcess>> kernelProcesses() const override;
    std::optional<ProcessCommandLine> commandLine(int32_t pid) const override;
    bool isReaper(int32_t pid) const override { return reapers.count(pid) > 0; }
    bool hasResponsibilityQuery() const override { return responsibility.has_value(); }
    int32_t responsiblePid(int32_t pid) const override {
        return responsibility ? (*responsibility)(pid) : pid;
    }
    uint32_t currentUid() const override { return uid; }
    // Where the reader was told to remember process starts, and the pass after which each save came.
    mutable std::string startsFile;
    mutable std::vector<int> savedAfterPass;
    void rememberStartsIn(const std::string& file) const override { startsFile = file; }
    void saveStarts() const override { savedAfterPass.push_back(passes.load()); }
    std::map<int32_t, std::string> directories;
    std::optional<std::string> currentDirectory(int32_t pid) const override {
        auto it = directories.find(pid);
        return it == directories.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
};

} // namespace welmo::platform::fake
