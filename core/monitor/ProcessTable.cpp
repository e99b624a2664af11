#include "core/monitor/ProcessTable.hpp"

#include "core/monitor/CommandLineText.hpp"
#include "core/monitor/DetailsQueue.hpp"
#include "core/monitor/HungMarks.hpp"
#include "core/store/WelmoStore.hpp"
#include "platform/ProcessInfo.hpp"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>

namespace ProcessTable {

namespace {

constexpr size_t kChunk = 48;

struct CachedDetails {
    std::string path;
    std::string arguments;
    std::optional<int32_t> responsiblePid;
};

std::mutex gCacheMutex;
std::unordered_map<std::string, CachedDetails> gCache;

// The in-flight table and the published names share one lock, as the readers copy both.
std::mutex gInFlightMutex;
HungMarks::Marks gInFlight;
std::map<std::string, std::string> gHungNames;
std::atomic<int64_t> gLastMarksWrite{0}; // seconds since 1970; 0 is the distant past

std::mutex gClockMutex;
std::function<welmo::Date()> gClock;

welmo::Date now() {
    std::lock_guard lock(gClockMutex);
    return gClock ? gClock() : welmo::Clock::now();
}

std::string marksFile() {
    return WelmoStore::path("hung-v2.json");
}

// Shared by one read and its work items; lives until the last of them lets go.
struct Box {
    std::mutex lock;
    std::condition_variable finished;
    std::map<int32_t, Details> details;
    std::set<std::string> done;
    size_t chunksLeft = 0;
};

struct WorkEntry {
    int32_t pid;
    uint32_t uid;
    uint64_t startTime;
    std::string name;
};

std::string lastComponent(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void merge(ProcessReading& r, const Details& d) {
    r.path = d.path;
    r.arguments = d.arguments;
    if (!d.path.empty()) {
        r.name = lastComponent(d.path);
    }
    r.cpuNanos = d.cpuNanos;
    r.footprintBytes = d.footprint;
    r.responsiblePid = d.responsiblePid.value_or(r.pid);
}

ProcessReading fromBasics(int32_t pid, const platform::ProcessBasics& b) {
    ProcessReading r;
    r.pid = pid;
    r.ppid = b.ppid;
    r.uid = b.uid;
    r.name = b.name;
    r.startTime = b.startTime;
    r.responsiblePid = pid;
    return r;
}

Details detailsWith(const platform::ProcessInfo& info, int32_t pid, uint32_t uid, std::optional<uint64_t> startTime) {
    std::optional<std::string> key;
    std::optional<CachedDetails> cached;
    if (startTime) {
        key = processKey(pid, *startTime);
        std::lock_guard lock(gCacheMutex);
        if (auto it = gCache.find(*key); it != gCache.end()) {
            cached = it->second;
        }
    }
    if (!cached) {
        cached.emplace();
        if (uid == info.currentUid()) {
            if (auto line = info.commandLine(pid)) {
                cached->path = welmo::repairUTF8(line->path);
                cached->arguments = welmo::joinArguments(line->arguments);
            }
        }
        if (info.hasResponsibilityQuery()) {
            cached->responsiblePid = info.responsiblePid(pid);
        }
        if (key) {
            std::lock_guard lock(gCacheMutex);
            gCache[*key] = *cached;
        }
    }
    Details d;
    d.path = std::move(cached->path);
    d.arguments = std::move(cached->arguments);
    d.responsiblePid = cached->responsiblePid;
    if (auto usage = info.usage(pid)) {
        d.cpuNanos = usage->cpuNanos;
        d.footprint = usage->footprint;
    }
    return d;
}

void runChunk(std::shared_ptr<const platform::ProcessInfo> info, std::vector<WorkEntry> entries,
              std::shared_ptr<Box> box) {
    for (const auto& e : entries) {
        std::string key = processKey(e.pid, e.startTime);
        {
            std::lock_guard lock(gInFlightMutex);
            gInFlight[key] = WelmoStore::HungMark{e.name, now()};
        }
        Details d = detailsWith(*info, e.pid, e.uid, e.startTime);
        {
            std::lock_guard lock(gInFlightMutex);
            gInFlight.erase(key);
        }
        std::lock_guard lock(box->lock);
        box->details[e.pid] = std::move(d);
        box->done.insert(std::move(key));
    }
    std::lock_guard lock(box->lock);
    --box->chunksLeft;
    box->finished.notify_all();
}

// Before the details phase: which keys not to query, and the marks that still count.
std::pair<std::set<std::string>, HungMarks::Marks> skipSet(const std::set<std::string>& alive, welmo::Date at) {
    auto marks = WelmoStore::load<HungMarks::Marks>(marksFile()).value_or(HungMarks::Marks{});
    auto current = HungMarks::current(marks, alive, at);
    std::set<std::string> inFlight;
    {
        std::lock_guard lock(gInFlightMutex);
        for (const auto& [key, entry] : gInFlight) {
            inFlight.insert(key);
        }
    }
    return {HungMarks::skip(current, inFlight, at, longRunningCaller.load()), std::move(current)};
}

void endOfRead(const HungMarks::Marks& current, const std::set<std::string>& done, welmo::Date at) {
    HungMarks::Marks stuck;
    {
        std::lock_guard lock(gInFlightMutex);
        stuck = HungMarks::stuck(gInFlight, at);
    }
    auto hung = HungMarks::hung(current, done, stuck);
    auto lastWrite = welmo::Date(std::chrono::seconds(gLastMarksWrite.load()));
    if (HungMarks::mustWrite(current, hung, !stuck.empty(), at, lastWrite)) {
        WelmoStore::saveJSON(hung, marksFile());
        gLastMarksWrite = std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
    }
    std::map<std::string, std::string> names;
    for (const auto& [key, mark] : hung) {
        names.emplace(key, mark.name);
    }
    std::lock_guard lock(gInFlightMutex);
    gHungNames = std::move(names);
}

} // namespace

std::vector<int32_t> allPids() {
    auto pids = platform::processInfo()->allPids();
    std::erase_if(pids, [](int32_t pid) { return pid < 1; });
    return pids;
}

std::optional<ProcessReading> bsdInfo(int32_t pid) {
    auto b = platform::processInfo()->basics(pid);
    if (!b) {
        return std::nullopt;
    }
    return fromBasics(pid, *b);
}

std::pair<std::string, std::string> commandLine(int32_t pid) {
    auto line = platform::processInfo()->commandLine(pid);
    if (!line) {
        return {};
    }
    return {welmo::repairUTF8(line->path), welmo::joinArguments(line->arguments)};
}

Details details(int32_t pid, uint32_t uid, std::optional<uint64_t> startTime) {
    return detailsWith(*platform::processInfo(), pid, uid, startTime);
}

std::optional<ProcessReading> reading(int32_t pid) {
    auto r = bsdInfo(pid);
    if (!r) {
        return std::nullopt;
    }
    merge(*r, details(pid, r->uid, std::nullopt));
    return r;
}

Table read(double deadline) {
    auto info = platform::processInfo();
    Table table;
    std::set<std::string> alive;
    for (int32_t pid : allPids()) {
        if (auto b = info->basics(pid)) {
            auto r = fromBasics(pid, *b);
            alive.insert(processKey(r));
            table.emplace(pid, std::move(r));
        }
    }
    const welmo::Date at = now();
    auto [skip, current] = skipSet(alive, at);

    auto box = std::make_shared<Box>();
    {
        std::lock_guard lock(gCacheMutex);
        std::erase_if(gCache, [&](const auto& entry) { return !alive.count(entry.first); });
    }

    std::vector<std::vector<WorkEntry>> chunks;
    for (const auto& [pid, r] : table) {
        if (skip.count(processKey(r))) {
            continue;
        }
        if (chunks.empty() || chunks.back().size() == kChunk) {
            chunks.emplace_back();
            chunks.back().reserve(kChunk);
        }
        chunks.back().push_back({r.pid, r.uid, r.startTime, r.name});
    }
    box->chunksLeft = chunks.size();
    auto waitUntil = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double>(std::max(deadline, 0.0)));
    for (auto& chunk : chunks) {
        welmo::DetailsQueue::shared().post(
            [info, box, entries = std::move(chunk)]() mutable { runChunk(info, std::move(entries), box); });
    }

    std::map<int32_t, Details> details;
    std::set<std::string> done;
    {
        std::unique_lock lock(box->lock);
        box->finished.wait_until(lock, waitUntil, [&] { return box->chunksLeft == 0; });
        details = box->details;
        done = box->done;
    }

    endOfRead(current, done, at);

    for (const auto& [pid, d] : details) {
        if (auto it = table.find(pid); it != table.end()) {
            merge(it->second, d);
        }
    }
    return table;
}

std::map<std::string, std::string> hungNames() {
    std::lock_guard lock(gInFlightMutex);
    return gHungNames;
}

size_t detailsCacheSize() {
    std::lock_guard lock(gCacheMutex);
    return gCache.size();
}

void setClockForTesting(std::function<welmo::Date()> clock) {
    std::lock_guard lock(gClockMutex);
    gClock = std::move(clock);
}

} // namespace ProcessTable
