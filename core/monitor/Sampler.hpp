#pragma once
// The sampling pipeline: each call reads the whole machine once and returns one snapshot. Rates
// and percentages come from the difference to the previous call, so a sampler lives long.

#include "core/monitor/Classifier.hpp"
#include "core/monitor/LongCPUWatch.hpp"
#include "core/monitor/SamplerSources.hpp"
#include "core/monitor/WelmoSnapshot.hpp"
#include "platform/DesktopEntries.hpp"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace welmo {

class Sampler {
  public:
    // Every caller gives the process table this long for the details of its processes.
    static constexpr double kTableDeadline = 2.0;

    explicit Sampler(WelmoConfig config, SamplerSources sources = SamplerSources::machine());

    // Never fails. Calls in one process must be strictly serial, across samplers too.
    WelmoSnapshot sample();
    // The same with another budget for the process table's details.
    WelmoSnapshot sample(double tableDeadline);

    // Read and replaced by the owner between calls; a new value counts from the next call.
    WelmoConfig config;
    // Every process of the previous call, in the process order.
    const std::vector<ProcessSample>& lastSamples() const { return lastSamples_; }

    // One snapshot without keeping a sampler: a priming call, a pause of max(interval, 0.1) s
    // counted from the start of the priming call, and the call whose snapshot is returned. The
    // whole never takes longer than the pause plus one table deadline.
    static WelmoSnapshot snapshotOnce(const WelmoConfig& config, double interval);
    static WelmoSnapshot snapshotOnce(const WelmoConfig& config, double interval,
                                      const SamplerSources& sources);

    // Application groups of the samples' owning bundles, heaviest first.
    static std::vector<AppGroup> appGroups(const std::vector<ProcessSample>& samples,
                                           const Classifier::Readings& table);
    // "CFBundleIdentifier" of the bundle's Info.plist, cached for the life of the process.
    static std::optional<std::string> bundleIdentifier(const std::string& bundlePath);
    // True when a goes before b: the larger share of all processors plus share of memory first.
    static bool processOrder(const ProcessSample& a, const ProcessSample& b, const SystemMetrics& metrics);

  private:
    // What one process of the previous call came to, kept in the pid order of lastProcesses_: a
    // process that did not change, under ancestors that did not change, keeps its verdict.
    struct Memo {
        Classifier::Verdict verdict;
        // Reached without a lineage record, whose answer also hangs on who adopts orphans.
        bool reusable = false;
        std::optional<std::string> bundle;
        // Where its sample went in lastSamples_, whose strings the next call takes over.
        size_t sampleIndex = 0;
    };
    // What every verdict hangs on besides the processes; false when any of it changed since the
    // memos were made, which are then of no use.
    bool memosHold(const Classifier& classifier);
    // appGroups with each sample's owning bundle already known: `bundles[i]` is that of `samples[i]`.
    static std::vector<AppGroup> appGroupsWith(const std::vector<ProcessSample>& samples,
                                               const std::vector<const std::optional<std::string>*>& bundles);

    WelmoSnapshot take(double tableDeadline);
    // The readings the next call's rates and percentages count from, without a snapshot: the
    // system, process, disk and network counters (the classifier still sees the table).
    void prime(double tableDeadline);
    // After a sample whose table shrank a lot, and after the few samples that follow it, the
    // memory the larger ones held goes back to the system instead of staying with the allocator.
    void releaseAfterShrink();

    SamplerSources sources_;
    std::optional<SystemReading> lastSystem_;
    Classifier::Readings lastProcesses_;
    double lastTime_ = 0;
    std::vector<ProcessSample> lastSamples_;
    std::optional<SensorCounters> lastCounters_;
    LongCPUWatch longCPUWatch_;
    std::vector<Memo> memos_;
    WelmoConfig memoConfig_;
    std::shared_ptr<const platform::DesktopEntries> memoEntries_;
    // Held, not only compared: a rescan cannot put new applications at the old addresses.
    std::vector<std::shared_ptr<const platform::DesktopApp>> memoApps_;
    std::unordered_set<int32_t> memoSelfChain_;
    size_t largestTable_ = 0;
    int trimsLeft_ = 0;
};

} // namespace welmo
