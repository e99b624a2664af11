#include "core/monitor/Sampler.hpp"

#include "core/common/Numbers.hpp"
#include "core/common/PropertyList.hpp"
#include "core/monitor/Advisor.hpp"
#include "core/monitor/SampleReuse.hpp"

#include <algorithm>
#include <cstdint>
#include <malloc.h>
#include <mutex>
#include <unordered_map>

namespace welmo {

using namespace sample_reuse;

namespace {

// `before` is the previous call's reading of the same pid, if there was one.
double cpuPercentOf(const ProcessReading& r, const ProcessReading* before, double elapsed) {
    if (elapsed <= 0 || !r.cpuNanos) {
        return 0.0;
    }
    // A process that did not run (most of them) needs no rounding.
    if (!before || before->startTime != r.startTime || !before->cpuNanos ||
        *before->cpuNanos >= *r.cpuNanos) {
        return 0.0;
    }
    double percent = double(*r.cpuNanos - *before->cpuNanos) / (elapsed * 1000000000.0) * 100.0;
    return welmo::roundHalfAwayFromZero(percent, 1);
}

// The heaviest by one measure: the pids of the first 15 after a sort, highest first. The sort
// runs over (measure, pid) pairs, not over copies of the samples.
template <class Key>
void addTopPids(const std::vector<ProcessSample>& samples, Key key, std::vector<int32_t>& pids) {
    constexpr size_t kTop = 15;
    std::vector<std::pair<double, int32_t>> ranked;
    ranked.reserve(samples.size());
    for (const auto& s : samples) {
        ranked.emplace_back(double(key(s)), s.pid);
    }
    size_t n = std::min(kTop, ranked.size());
    std::partial_sort(ranked.begin(), ranked.begin() + long(n), ranked.end(),
                      [](const auto& a, const auto& b) { return a.first > b.first; });
    for (size_t i = 0; i < n; ++i) {
        pids.push_back(ranked[i].second);
    }
}

// The process's share of all processors plus its share of physical memory.
double orderScore(const ProcessSample& s, const SystemMetrics& metrics) {
    const double d = metrics.cpu.logicalCores > 0 ? double(metrics.cpu.logicalCores) * 100.0 : 100.0;
    const double m = double(std::max<uint64_t>(metrics.memory.totalBytes, 1));
    return s.cpuPercent / d + double(s.memoryBytes) / m;
}

// The disk and network counters the next sample's rates count from, timed now.
SensorCounters counters(const SamplerSources& sources) {
    const auto [diskRead, diskWrite] = sources.diskCounters();
    SensorCounters current;
    current.time = sources.uptime();
    current.interfaces = sources.networkCounters();
    current.diskRead = diskRead;
    current.diskWrite = diskWrite;
    return current;
}

constexpr size_t kMaxApps = 20;
constexpr size_t kMaxAITasks = 40;

} // namespace

Sampler::Sampler(WelmoConfig c, SamplerSources sources)
    : config(std::move(c)), sources_(std::move(sources)) {}

WelmoSnapshot Sampler::sample() {
    return sample(kTableDeadline);
}

WelmoSnapshot Sampler::sample(double tableDeadline) {
    WelmoSnapshot snapshot = take(tableDeadline);
    releaseAfterShrink();
    return snapshot;
}

void Sampler::releaseAfterShrink() {
    // Half the largest table since the last release, and a few hundred processes fewer: a build
    // or a test run has ended, not the usual coming and going.
    constexpr size_t kFewer = 256;
    // The samples that follow put their tables wherever the large ones left room, a page here and
    // there: the allocator gives pages back after each of them until the heap has settled.
    constexpr int kSettling = 10;
    const size_t now = lastProcesses_.size();
    largestTable_ = std::max(largestTable_, now);
    if (now * 2 <= largestTable_ && largestTable_ - now >= kFewer) {
        largestTable_ = now;
        lastSamples_.shrink_to_fit();
        memos_.shrink_to_fit();
        trimsLeft_ = kSettling;
    }
    if (trimsLeft_ > 0) {
        --trimsLeft_;
        ::malloc_trim(0);
    }
}

void Sampler::prime(double tableDeadline) {
    const double start = sources_.uptime();
    const SystemReading reading = sources_.systemReading();
    auto [read, kernel] = sources_.processTable(tableDeadline);
    Classifier classifier(config, std::move(read), sources_.pid);
    if (sources_.classified) {
        sources_.classified(classifier);
    }
    SensorCounters current = counters(sources_);
    lastSystem_ = reading;
    lastTime_ = start;
    lastProcesses_ = std::move(classifier.readings);
    // No samples were made: nothing for the next call to take over.
    memos_.clear();
    lastCounters_ = std::move(current);
}

bool Sampler::memosHold(const Classifier& classifier) {
    bool held = true;
    if (!(classifier.config == memoConfig_)) {
        memoConfig_ = classifier.config;
        held = false;
    }
    // A verdict reads the desktop's applications; a rescan of the entries makes new ones.
    auto entries = platform::desktopEntries();
    auto apps =
        entries ? entries->applications() : std::vector<std::shared_ptr<const platform::DesktopApp>>{};
    if (entries != memoEntries_ || apps != memoApps_) {
        memoEntries_ = std::move(entries);
        memoApps_ = std::move(apps);
        held = false;
    }
    if (classifier.selfChain != memoSelfChain_) {
        memoSelfChain_ = classifier.selfChain;
        held = false;
    }
    return held;
}

WelmoSnapshot Sampler::take(double tableDeadline) {
    const double start = sources_.uptime();
    const SystemReading reading = sources_.systemReading();
    auto [read, kernel] = sources_.processTable(tableDeadline);
    SystemMetrics metrics = sources_.metrics(lastSystem_ ? *lastSystem_ : reading, reading);
    const double elapsed = lastSystem_ ? start - lastTime_ : 0.0;

    const WelmoStore::Lineage oldLineage = sources_.readLineage();
    const LineageByProcess lineage = lineageByProcess(oldLineage);
    // The classifier keeps the table; the walk and the groups read it there.
    Classifier classifier(config, std::move(read), sources_.pid);
    if (sources_.classified) {
        sources_.classified(classifier);
    }
    const Classifier::Readings& table = classifier.readings;
    const bool memosHeld = memosHold(classifier);

    // Both tables are in pid order: one pass pairs each process with its previous reading.
    std::vector<Row> rows(table.size());
    {
        const bool aligned = memos_.size() == lastProcesses_.size();
        auto before = lastProcesses_.begin();
        size_t j = 0;
        size_t i = 0;
        for (const auto& [pid, r] : table) {
            while (before != lastProcesses_.end() && before->first < pid) {
                ++before;
                ++j;
            }
            Row& row = rows[i++];
            row.now = &r;
            if (before != lastProcesses_.end() && before->first == pid) {
                row.before = &before->second;
                row.same = sameProcess(before->second, r);
                row.memo = aligned ? j : SIZE_MAX;
            }
        }
    }
    markChains(rows, lastProcesses_);

    std::vector<ProcessSample> samples;
    samples.reserve(table.size());
    std::vector<Memo> memos(table.size());
    WelmoStore::Lineage newLineage;
    // Only the samples the long-running watch can use: busy ones and those of tracked processes.
    std::vector<std::pair<std::string, ProcessSample>> watch;
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        const ProcessReading& r = *row.now;
        const std::optional<int32_t> known = lineageAgent(lineage, r);
        // The previous sample of an unchanged process gives its strings instead of new copies.
        ProcessSample* old = nullptr;
        if (row.same && row.memo != SIZE_MAX && memos_[row.memo].sampleIndex < lastSamples_.size() &&
            lastSamples_[memos_[row.memo].sampleIndex].pid == r.pid) {
            old = &lastSamples_[memos_[row.memo].sampleIndex];
        }
        Memo& memo = memos[i];
        // Made in its place: a sample is moved once, into the sorted list.
        ProcessSample& s = samples.emplace_back();
        s.pid = r.pid;
        s.ppid = r.ppid;
        if (old) {
            s.name = std::move(old->name);
            s.path = std::move(old->path);
            s.arguments = std::move(old->arguments);
        } else {
            s.name = r.name;
            s.path = r.path;
            s.arguments = r.arguments;
        }
        if (old && memosHeld && memos_[row.memo].reusable && !known && row.chain == Row::stable &&
            responsibleSame(r, rows, lastProcesses_)) {
            Memo& kept = memos_[row.memo];
            memo.verdict = kept.verdict;
            memo.bundle = std::move(kept.bundle);
            s.appName = std::move(old->appName);
        } else {
            memo.bundle = Classifier::owningBundle(r, table);
            memo.verdict = classifier.verdict(r, known, memo.bundle);
            if (memo.bundle) {
                s.appName = ProcessTable::applicationName(*memo.bundle);
            }
        }
        memo.reusable = !known;
        const Classifier::Verdict& verdict = memo.verdict;
        if (verdict.category == ProcessCategory::aiTask && verdict.agentPid) {
            newLineage[processKey(r)] = *verdict.agentPid;
        }
        s.cpuPercent = cpuPercentOf(r, row.before, elapsed);
        s.memoryBytes = r.footprintBytes.value_or(0);
        s.category = verdict.category;
        s.agentPid = verdict.agentPid;
        s.orphaned = verdict.orphaned;
        if (elapsed > 0 && longCPUWatch_.mayFollow(r.pid, s.cpuPercent)) {
            std::string key = processKey(r);
            if (longCPUWatch_.follows(key, s.cpuPercent)) {
                watch.emplace_back(std::move(key), s);
            }
        }
    }
    rows.clear();
    if (newLineage != oldLineage) {
        sources_.writeLineage(newLineage);
    }

    lastSystem_ = reading;
    lastTime_ = start;
    // The groups take the samples in walking order, so they come before the sort.
    std::vector<const std::optional<std::string>*> bundles(memos.size());
    for (size_t i = 0; i < memos.size(); ++i) {
        bundles[i] = &memos[i].bundle;
    }
    std::vector<AppGroup> apps = appGroupsWith(samples, bundles);
    ProcessTable::recycle(std::move(lastProcesses_));
    lastProcesses_ = std::move(classifier.readings);
    // Sorted by score computed once per sample, moving each sample once.
    std::vector<std::pair<double, size_t>> order;
    order.reserve(samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        order.emplace_back(orderScore(samples[i], metrics), i);
    }
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    lastSamples_.clear();
    lastSamples_.reserve(samples.size());
    for (const auto& [score, i] : order) {
        memos[i].sampleIndex = lastSamples_.size();
        lastSamples_.push_back(std::move(samples[i]));
    }
    memos_ = std::move(memos);

    // A few dozen pids at most: a sorted list, not a tree made anew each sample.
    std::vector<int32_t> heavy;
    addTopPids(
        lastSamples_, [](const ProcessSample& s) { return s.cpuPercent; }, heavy);
    addTopPids(
        lastSamples_, [](const ProcessSample& s) { return s.memoryBytes; }, heavy);
    std::sort(heavy.begin(), heavy.end());
    std::vector<ProcessSample> processes;
    std::vector<ProcessSample> aiTasks;
    for (const auto& s : lastSamples_) {
        if (std::binary_search(heavy.begin(), heavy.end(), s.pid)) {
            processes.push_back(s);
        }
        if (s.category == ProcessCategory::aiTask) {
            aiTasks.push_back(s);
        }
    }

    std::vector<std::string> hung;
    for (const auto& [key, name] : sources_.hungNames()) {
        hung.push_back(name);
    }
    std::sort(hung.begin(), hung.end());
    Assessment assessment = Advisor::assess(metrics, apps, aiTasks, hung, config.neverSuggest);

    SensorCounters current = counters(sources_);
    SensorReport sensors = sources_.sensors(lastCounters_, current);
    lastCounters_ = std::move(current);

    std::vector<LongCPUProcess> longCPU;
    if (elapsed > 0) {
        longCPU = longCPUWatch_.update(watch, sources_.now());
    }
    ZombieReport zombies = sources_.zombies(kernel);
    Health health =
        Health::compute(metrics, int64_t(assessment.hungProcesses.size()),
                        std::optional<SensorReport>(sensors), std::optional<ZombieReport>(zombies), longCPU);

    if (apps.size() > kMaxApps) {
        apps.resize(kMaxApps);
    }
    if (aiTasks.size() > kMaxAITasks) {
        aiTasks.resize(kMaxAITasks);
    }
    WelmoSnapshot snapshot;
    snapshot.metrics = std::move(metrics);
    snapshot.assessment = std::move(assessment);
    snapshot.processes = std::move(processes);
    snapshot.apps = std::move(apps);
    snapshot.aiTasks = std::move(aiTasks);
    snapshot.sensors = std::move(sensors);
    snapshot.health = std::move(health);
    snapshot.zombies = std::move(zombies);
    snapshot.longCPU = std::move(longCPU);
    return snapshot;
}

bool Sampler::processOrder(const ProcessSample& a, const ProcessSample& b, const SystemMetrics& metrics) {
    return orderScore(a, metrics) > orderScore(b, metrics);
}

std::vector<AppGroup> Sampler::appGroups(const std::vector<ProcessSample>& samples,
                                         const Classifier::Readings& table) {
    std::vector<std::optional<std::string>> found(samples.size());
    std::vector<const std::optional<std::string>*> bundles(samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        const auto& s = samples[i];
        if (s.category == ProcessCategory::aiAgent || s.category == ProcessCategory::userApp) {
            if (auto reading = table.find(s.pid); reading != table.end()) {
                found[i] = Classifier::owningBundle(reading->second, table);
            }
        }
        bundles[i] = &found[i];
    }
    return appGroupsWith(samples, bundles);
}

std::vector<AppGroup> Sampler::appGroupsWith(const std::vector<ProcessSample>& samples,
                                             const std::vector<const std::optional<std::string>*>& bundles) {
    std::vector<AppGroup> groups;
    std::unordered_map<std::string, size_t> index;
    for (size_t i = 0; i < samples.size() && i < bundles.size(); ++i) {
        const auto& s = samples[i];
        if (s.category != ProcessCategory::aiAgent && s.category != ProcessCategory::userApp) {
            continue;
        }
        const std::optional<std::string>& bundle = *bundles[i];
        if (!bundle) {
            continue;
        }
        auto [it, fresh] = index.try_emplace(*bundle, groups.size());
        if (fresh) {
            AppGroup g;
            g.name = s.appName ? *s.appName : *bundle;
            g.bundlePath = *bundle;
            g.mainPid = 0;
            g.processCount = 0;
            g.cpuPercent = 0;
            g.memoryBytes = 0;
            g.category = s.category;
            groups.push_back(std::move(g));
        }
        AppGroup& g = groups[it->second];
        g.processCount += 1;
        g.cpuPercent += s.cpuPercent;
        g.memoryBytes += s.memoryBytes;
        if (ProcessTable::isMainProgram(s.path, *bundle) && (g.mainPid == 0 || g.mainPid > s.pid)) {
            g.mainPid = s.pid;
        }
        if (s.category == ProcessCategory::aiAgent) {
            g.category = ProcessCategory::aiAgent;
        }
    }
    for (auto& g : groups) {
        g.bundleID = bundleIdentifier(g.bundlePath);
        g.cpuPercent = welmo::roundHalfAwayFromZero(g.cpuPercent, 1);
    }
    auto score = [](const AppGroup& g) { return g.cpuPercent * 50000000.0 + double(g.memoryBytes); };
    std::stable_sort(groups.begin(), groups.end(),
                     [&](const AppGroup& a, const AppGroup& b) { return score(a) > score(b); });
    return groups;
}

std::optional<std::string> Sampler::bundleIdentifier(const std::string& bundlePath) {
    // A desktop application is known by its entry's id, which may change with the entries.
    if (auto id = ProcessTable::desktopID(bundlePath)) {
        return id;
    }
    // Sampling is serial, but the companion tool may ask from another thread; the lock is cheap.
    static std::mutex mutex;
    static std::unordered_map<std::string, std::optional<std::string>> cache;
    {
        std::lock_guard lock(mutex);
        if (auto it = cache.find(bundlePath); it != cache.end()) {
            return it->second;
        }
    }
    // A list whose top level is no dictionary is as unreadable as a missing one.
    auto readDictionary = [](const std::string& path) {
        auto plist = welmo::readPropertyList(path);
        return plist && plist->dictionary() ? plist : std::nullopt;
    };
    auto plist = readDictionary(bundlePath + "/Contents/Info.plist");
    if (!plist) {
        plist = readDictionary(bundlePath + "/Info.plist");
    }
    std::optional<std::string> id = plist ? plist->stringFor("CFBundleIdentifier") : std::nullopt;
    std::lock_guard lock(mutex);
    cache.emplace(bundlePath, id);
    return id;
}

WelmoSnapshot Sampler::snapshotOnce(const WelmoConfig& config, double interval) {
    return snapshotOnce(config, interval, SamplerSources::machine());
}

WelmoSnapshot Sampler::snapshotOnce(const WelmoConfig& config, double interval,
                                    const SamplerSources& sources) {
    Sampler sampler(config, sources);
    const double pause = std::max(interval, 0.1);
    const double begin = sources.monotonic();
    // Only the counters the rates start from: the priming call's snapshot would be thrown away.
    sampler.prime(kTableDeadline);
    // The priming call's own time counts toward the pause, and the second table read gets what is
    // left of one deadline, so a machine with stuck processes cannot make the caller wait for two.
    const double afterPriming = sources.monotonic() - begin;
    if (afterPriming < pause) {
        sources.sleep(pause - afterPriming);
    }
    const double used = sources.monotonic() - begin;
    const double left = std::clamp(pause + kTableDeadline - used, 0.0, kTableDeadline);
    return sampler.sample(left);
}

} // namespace welmo
