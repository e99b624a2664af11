#include "core/monitor/Sampler.hpp"

#include "core/common/Numbers.hpp"
#include "core/common/PropertyList.hpp"
#include "core/monitor/Advisor.hpp"

#include <algorithm>
#include <malloc.h>
#include <mutex>
#include <set>
#include <unordered_map>

namespace welmo {

namespace {

double cpuPercentOf(const ProcessReading& r, const Classifier::Readings& previous, double elapsed) {
    if (elapsed <= 0 || !r.cpuNanos) {
        return 0.0;
    }
    auto it = previous.find(r.pid);
    if (it == previous.end() || it->second.startTime != r.startTime || !it->second.cpuNanos ||
        *it->second.cpuNanos > *r.cpuNanos) {
        return 0.0;
    }
    double percent = double(*r.cpuNanos - *it->second.cpuNanos) / (elapsed * 1000000000.0) * 100.0;
    return welmo::roundHalfAwayFromZero(percent, 1);
}

// The heaviest by one measure: the pids of the first 15 after a sort, highest first. The sort
// runs over (measure, pid) pairs, not over copies of the samples.
template <class Key>
void addTopPids(const std::vector<ProcessSample>& samples, Key key, std::set<int32_t>& pids) {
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
        pids.insert(ranked[i].second);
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
    lastCounters_ = std::move(current);
}

WelmoSnapshot Sampler::take(double tableDeadline) {
    const double start = sources_.uptime();
    const SystemReading reading = sources_.systemReading();
    auto [read, kernel] = sources_.processTable(tableDeadline);
    SystemMetrics metrics = sources_.metrics(lastSystem_ ? *lastSystem_ : reading, reading);
    const double elapsed = lastSystem_ ? start - lastTime_ : 0.0;

    const WelmoStore::Lineage oldLineage = sources_.readLineage();
    // The classifier keeps the table; the walk and the groups read it there.
    Classifier classifier(config, std::move(read), sources_.pid);
    if (sources_.classified) {
        sources_.classified(classifier);
    }
    const Classifier::Readings& table = classifier.readings;

    std::vector<ProcessSample> samples;
    samples.reserve(table.size());
    WelmoStore::Lineage newLineage;
    // Only the samples the long-running watch can use: busy ones and those of tracked processes.
    std::vector<std::pair<std::string, ProcessSample>> watch;
    for (const auto& [pid, r] : table) {
        std::string key = processKey(r);
        std::optional<int32_t> known;
        if (auto it = oldLineage.find(key); it != oldLineage.end()) {
            known = it->second;
        }
        const auto verdict = classifier.verdict(r, known);
        if (verdict.category == ProcessCategory::aiTask && verdict.agentPid) {
            newLineage[key] = *verdict.agentPid;
        }
        ProcessSample s;
        s.pid = r.pid;
        s.ppid = r.ppid;
        s.name = r.name;
        s.path = r.path;
        s.arguments = r.arguments;
        s.cpuPercent = cpuPercentOf(r, lastProcesses_, elapsed);
        s.memoryBytes = r.footprintBytes.value_or(0);
        s.category = verdict.category;
        if (auto bundle = classifier.owningBundle(r, table)) {
            s.appName = ProcessTable::applicationName(*bundle);
        }
        s.agentPid = verdict.agentPid;
        s.orphaned = verdict.orphaned;
        if (elapsed > 0 && longCPUWatch_.follows(key, s.cpuPercent)) {
            watch.emplace_back(std::move(key), s);
        }
        samples.push_back(std::move(s));
    }
    if (newLineage != oldLineage) {
        sources_.writeLineage(newLineage);
    }

    lastSystem_ = reading;
    lastTime_ = start;
    // The groups take the samples in walking order, so they come before the sort.
    std::vector<AppGroup> apps = appGroups(samples, table);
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
        lastSamples_.push_back(std::move(samples[i]));
    }

    std::set<int32_t> heavy;
    addTopPids(
        lastSamples_, [](const ProcessSample& s) { return s.cpuPercent; }, heavy);
    addTopPids(
        lastSamples_, [](const ProcessSample& s) { return s.memoryBytes; }, heavy);
    std::vector<ProcessSample> processes;
    std::vector<ProcessSample> aiTasks;
    for (const auto& s : lastSamples_) {
        if (heavy.count(s.pid)) {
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
    if (table.empty()) {
        return {};
    }
    std::vector<AppGroup> groups;
    std::unordered_map<std::string, size_t> index;
    for (const auto& s : samples) {
        if (s.category != ProcessCategory::aiAgent && s.category != ProcessCategory::userApp) {
            continue;
        }
        auto reading = table.find(s.pid);
        if (reading == table.end()) {
            continue;
        }
        auto bundle = Classifier::owningBundle(reading->second, table);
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
