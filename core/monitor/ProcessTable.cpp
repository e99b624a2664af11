#include "core/monitor/ProcessTable.hpp"

#include "core/monitor/CommandLineText.hpp"
#include "core/monitor/DetailsQueue.hpp"
#include "core/monitor/HungMarks.hpp"
#include "core/store/StoreJson.hpp"
#include "platform/ProcessInfo.hpp"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>
#include <utility>

namespace welmo::ProcessTable {

namespace {

constexpr size_t kChunk = 48;

struct CachedDetails {
    std::string path;
    std::string arguments;
    std::optional<int32_t> responsiblePid;
    // The kernel's name and the program when asked. A process that starts another program keeps
    // its pid and start time: what was asked before is then not its answer, also where the new
    // program has the same name (a launcher that starts the real program, the same program with
    // other arguments).
    std::string kernelName;
    uint64_t program = 0;
    bool of(const std::string& name, uint64_t running) const {
        return program == running && kernelName == name;
    }
};
using Cached = std::shared_ptr<const CachedDetails>;

// The process key as numbers: its text costs an allocation per process and read.
struct Key {
    int32_t pid = 0;
    uint64_t startTime = 0;
    bool operator==(const Key&) const = default;
};
struct KeyHash {
    size_t operator()(const Key& k) const noexcept {
        return std::hash<uint64_t>()((uint64_t(uint32_t(k.pid)) << 32) ^ k.startTime);
    }
};

// The process-wide state below is never destroyed: threads of their own (a window's scan, say) may
// still read the process table while the program exits and its statics go.
std::mutex& gCacheMutex = *new std::mutex;
std::unordered_map<Key, Cached, KeyHash>& gCache = *new std::unordered_map<Key, Cached, KeyHash>;

// The in-flight table and the published names share one lock, as the readers copy both.
std::mutex& gInFlightMutex = *new std::mutex;
HungMarks::Marks& gInFlight = *new HungMarks::Marks;
std::map<std::string, std::string>& gHungNames = *new std::map<std::string, std::string>;
std::atomic<welmo::Date::rep> gLastMarksWrite{0}; // ticks since 1970, kept whole; 0 is the distant past

std::mutex& gClockMutex = *new std::mutex;
std::function<welmo::Date()>& gClock = *new std::function<welmo::Date()>;
// Every query takes the time: without a test's clock it takes no lock for it.
std::atomic<bool> gClockSet{false};

welmo::Date now() {
    if (!gClockSet.load(std::memory_order_acquire)) {
        return welmo::Clock::now();
    }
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
    // Details in the order they came back; each pid at most once.
    std::vector<std::pair<int32_t, Details>> details;
    size_t chunksLeft = 0;
};

struct WorkEntry {
    int32_t pid;
    uint32_t uid;
    uint64_t startTime;
    // The reading in the table, while the read that made the entry runs; an entry handed to the
    // queue carries a copy of its name instead, as its query may outlive the read.
    ProcessReading* reading = nullptr;
    std::string name;
    // Read with the kernel record; the details hand them over.
    std::optional<platform::ProcessUsage> usage;
    // Path, arguments and responsible pid from an earlier query of the same process, if any.
    Cached cached;
    bool kernelThread = false;
    uint64_t program = 0;
};

std::string lastComponent(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void merge(ProcessReading& r, Details&& d) {
    r.path = std::move(d.path);
    r.arguments = std::move(d.arguments);
    if (!r.path.empty()) {
        r.name = lastComponent(r.path);
    }
    r.cpuNanos = d.cpuNanos;
    r.footprintBytes = d.footprint;
    r.responsiblePid = d.responsiblePid.value_or(r.pid);
}

// What merge(r, makeDetails(cached, usage)) gives, without the copy in between.
void mergeCached(ProcessReading& r, const CachedDetails& cached,
                 const std::optional<platform::ProcessUsage>& usage) {
    r.path = cached.path;
    r.arguments = cached.arguments;
    if (!r.path.empty()) {
        auto slash = r.path.rfind('/');
        r.name.assign(r.path, slash == std::string::npos ? 0 : slash + 1);
    }
    r.cpuNanos = usage ? std::optional(usage->cpuNanos) : std::nullopt;
    r.footprintBytes = usage ? std::optional(usage->footprint) : std::nullopt;
    r.responsiblePid = cached.responsiblePid.value_or(r.pid);
}

// The table last handed back on this thread, with no more entries than its last read had.
struct Spare {
    Table table;
    size_t lastRead = 0;
};
thread_local Spare tSpare;

// What fromBasics gives, in an entry of an earlier table: its texts keep their room.
void refill(ProcessReading& r, int32_t pid, platform::ProcessBasics&& b) {
    r.pid = pid;
    r.ppid = b.ppid;
    r.uid = b.uid;
    r.name = std::move(b.name);
    r.path.clear();
    r.arguments.clear();
    r.startTime = b.startTime;
    r.cpuNanos.reset();
    r.footprintBytes.reset();
    r.responsiblePid = pid;
}

ProcessReading fromBasics(int32_t pid, platform::ProcessBasics&& b) {
    ProcessReading r;
    r.pid = pid;
    r.ppid = b.ppid;
    r.uid = b.uid;
    r.name = std::move(b.name);
    r.startTime = b.startTime;
    r.responsiblePid = pid;
    return r;
}

Cached cachedDetails(Key key, const std::string& kernelName, uint64_t program) {
    std::lock_guard lock(gCacheMutex);
    auto it = gCache.find(key);
    return it == gCache.end() || !it->second->of(kernelName, program) ? nullptr : it->second;
}

// Asks the system for what the cache keeps: the command line and the responsible process.
Cached queryDetails(const platform::ProcessInfo& info, int32_t pid, uint32_t uid, bool kernelThread,
                    const std::string& kernelName, uint64_t program) {
    auto fresh = std::make_shared<CachedDetails>();
    fresh->kernelName = kernelName;
    fresh->program = program;
    // A kernel thread has neither program file nor command line: both stay empty, as read.
    if (uid == info.currentUid() && !kernelThread) {
        if (auto line = info.commandLine(pid)) {
            fresh->path = welmo::repairUTF8(line->path);
            fresh->arguments = welmo::joinArguments(line->arguments);
        }
    }
    if (info.hasResponsibilityQuery()) {
        fresh->responsiblePid = info.responsiblePid(pid);
    }
    return fresh;
}

Details makeDetails(const CachedDetails& cached, const std::optional<platform::ProcessUsage>& usage) {
    Details d;
    d.path = cached.path;
    d.arguments = cached.arguments;
    d.responsiblePid = cached.responsiblePid;
    if (usage) {
        d.cpuNanos = usage->cpuNanos;
        d.footprint = usage->footprint;
    }
    return d;
}

Details detailsWith(const platform::ProcessInfo& info, int32_t pid, uint32_t uid,
                    std::optional<uint64_t> startTime, const std::optional<platform::ProcessUsage>& usage,
                    bool kernelThread, const std::string& kernelName, uint64_t program) {
    Cached cached = startTime ? cachedDetails({pid, *startTime}, kernelName, program) : nullptr;
    if (!cached) {
        cached = queryDetails(info, pid, uid, kernelThread, kernelName, program);
        if (startTime) {
            std::lock_guard lock(gCacheMutex);
            gCache[Key{pid, *startTime}] = cached;
        }
    }
    return makeDetails(*cached, usage);
}

void handOver(Box& box, std::vector<std::pair<int32_t, Details>>& ready) {
    if (ready.empty()) {
        return;
    }
    std::lock_guard lock(box.lock);
    for (auto& entry : ready) {
        box.details.push_back(std::move(entry));
    }
    ready.clear();
}

void runChunk(std::shared_ptr<const platform::ProcessInfo> info, std::vector<WorkEntry> entries,
              std::shared_ptr<Box> box) {
    // Every entry here is a query of the system: each hands over what came before it and goes on
    // the in-flight table while it runs.
    std::vector<std::pair<int32_t, Details>> ready;
    ready.reserve(entries.size());
    for (auto& e : entries) {
        handOver(*box, ready);
        std::string key = processKey(e.pid, e.startTime);
        {
            std::lock_guard lock(gInFlightMutex);
            gInFlight[key] = WelmoStore::HungMark{e.name, now()};
        }
        Details d = detailsWith(*info, e.pid, e.uid, e.startTime, e.usage, e.kernelThread, e.name, e.program);
        {
            std::lock_guard lock(gInFlightMutex);
            gInFlight.erase(key);
        }
        ready.emplace_back(e.pid, std::move(d));
    }
    handOver(*box, ready);
    std::lock_guard lock(box->lock);
    // The read waits for the last chunk only.
    if (--box->chunksLeft == 0) {
        box->finished.notify_all();
    }
}

std::set<std::string> keysOf(const Table& table) {
    std::set<std::string> keys;
    for (const auto& [pid, r] : table) {
        keys.insert(processKey(r));
    }
    return keys;
}

// Before the details phase: which keys not to query, and the marks that still count.
std::pair<std::set<std::string>, HungMarks::Marks> skipSet(const Table& table, welmo::Date at) {
    auto marks = WelmoStore::load<HungMarks::Marks>(marksFile()).value_or(HungMarks::Marks{});
    // Only the marks ask whether a key is alive; most reads find none.
    auto current = marks.empty() ? HungMarks::Marks{} : HungMarks::current(marks, keysOf(table), at);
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
    auto lastWrite = welmo::Date(welmo::Date::duration(gLastMarksWrite.load()));
    if (HungMarks::mustWrite(current, hung, !stuck.empty(), at, lastWrite)) {
        WelmoStore::saveJSON(hung, marksFile());
        gLastMarksWrite = at.time_since_epoch().count();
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
    return fromBasics(pid, std::move(*b));
}

std::pair<std::string, std::string> commandLine(int32_t pid) {
    auto line = platform::processInfo()->commandLine(pid);
    if (!line) {
        return {};
    }
    return {welmo::repairUTF8(line->path), welmo::joinArguments(line->arguments)};
}

Details details(int32_t pid, uint32_t uid, std::optional<uint64_t> startTime) {
    auto info = platform::processInfo();
    auto b = info->basics(pid);
    return detailsWith(*info, pid, uid, startTime, b ? b->usage : std::nullopt, b && b->kernelThread,
                       b ? b->name : std::string(), b ? b->program : 0);
}

std::optional<ProcessReading> reading(int32_t pid) {
    auto info = platform::processInfo();
    auto b = info->basics(pid);
    if (!b) {
        return std::nullopt;
    }
    auto usage = b->usage;
    const bool kernelThread = b->kernelThread;
    const uint64_t program = b->program;
    auto r = fromBasics(pid, std::move(*b));
    merge(r, detailsWith(*info, pid, r.uid, std::nullopt, usage, kernelThread, r.name, program));
    return r;
}

Table read(double deadline) {
    return read(deadline, nullptr);
}

Table read(double deadline, std::vector<platform::KernelProcess>* listing) {
    auto info = platform::processInfo();
    // The table handed back is filled again: a process still running keeps its entry (and the
    // room of its texts), so the tree changes only where processes came or went.
    Table table = std::exchange(tSpare.table, Table{});
    auto next = table.begin();
    int32_t lastPid = 0;
    std::vector<WorkEntry> entries;
    auto processes = info->everyProcess();
    entries.reserve(processes.size());
    if (listing) {
        listing->clear();
        listing->reserve(processes.size());
    }
    for (auto& [pid, b] : processes) {
        if (pid < 1) {
            continue;
        }
        if (listing) {
            listing->push_back({pid, b.ppid, b.name, b.zombie});
        }
        auto usage = b.usage;
        const bool kernelThread = b.kernelThread;
        const uint64_t program = b.program;
        Table::iterator it;
        if (pid > lastPid) {
            // The kernel lists its processes in pid order: the entries passed over are of
            // processes gone since.
            while (next != table.end() && next->first < pid) {
                next = table.erase(next);
            }
            if (next != table.end() && next->first == pid) {
                it = next++;
                refill(it->second, pid, std::move(b));
            } else {
                it = table.emplace_hint(next, pid, fromBasics(pid, std::move(b)));
            }
            lastPid = pid;
        } else {
            // Out of order: every entry below the last pid is this read's own, and a pid listed
            // twice keeps its first reading.
            if (table.contains(pid)) {
                continue;
            }
            it = table.emplace(pid, fromBasics(pid, std::move(b))).first;
        }
        ProcessReading& r = it->second;
        entries.push_back({pid, r.uid, r.startTime, &r, {}, usage, nullptr, kernelThread, program});
    }
    table.erase(next, table.end());
    tSpare.lastRead = table.size();
    const welmo::Date at = now();
    auto [skip, current] = skipSet(table, at);

    // Drop the cache entries of processes that are gone, and look up the rest in the same pass.
    {
        std::lock_guard lock(gCacheMutex);
        std::erase_if(gCache, [&](const auto& entry) {
            auto it = table.find(entry.first.pid);
            return it == table.end() || it->second.startTime != entry.first.startTime;
        });
        // After a spike the cache gives its room back.
        if (gCache.bucket_count() > 4 * gCache.size() + 64) {
            gCache.rehash(0);
        }
        for (auto& e : entries) {
            if (auto it = gCache.find(Key{e.pid, e.startTime});
                it != gCache.end() && it->second->of(e.reading->name, e.program)) {
                e.cached = it->second;
            }
        }
    }

    // An answer from the cache cannot hang: those are taken here, and only the processes whose
    // details must be asked of the system go to the queue. A long-lived reader then posts work only
    // for the processes that started since its last read.
    std::vector<std::pair<int32_t, Details>> details;
    // The processes answered here, for the hung marks: only asked for when there are marks.
    std::vector<int32_t> answered;
    std::vector<std::vector<WorkEntry>> chunks;
    const bool responsibility = info->hasResponsibilityQuery();
    const uint32_t me = info->currentUid();
    for (auto& e : entries) {
        if (!skip.empty() && skip.count(processKey(e.pid, e.startTime))) {
            continue;
        }
        // Nor can an answer that asks the system nothing: a kernel thread, or another user's
        // process where there is no responsibility query. Both go into the reading at once.
        static const CachedDetails nothing;
        const CachedDetails* known = e.cached                                             ? e.cached.get()
                                     : !responsibility && (e.kernelThread || e.uid != me) ? &nothing
                                                                                          : nullptr;
        if (known) {
            mergeCached(*e.reading, *known, e.usage);
            if (!current.empty()) {
                answered.push_back(e.pid);
            }
            continue;
        }
        if (chunks.empty() || chunks.back().size() == kChunk) {
            chunks.emplace_back();
            chunks.back().reserve(kChunk);
        }
        e.name = e.reading->name;
        e.reading = nullptr;
        chunks.back().push_back(std::move(e));
    }
    auto box = std::make_shared<Box>();
    box->chunksLeft = chunks.size();
    auto waitUntil =
        std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                               std::chrono::duration<double>(std::max(deadline, 0.0)));
    for (auto& chunk : chunks) {
        welmo::DetailsQueue::shared().post(
            [info, box, entries = std::move(chunk)]() mutable { runChunk(info, std::move(entries), box); });
    }

    // Work items still running keep adding to the box; what they add from here on is not used.
    if (!chunks.empty()) {
        std::unique_lock lock(box->lock);
        box->finished.wait_until(lock, waitUntil, [&] { return box->chunksLeft == 0; });
        for (auto& entry : box->details) {
            details.push_back(std::move(entry));
        }
        box->details.clear();
    }

    std::set<std::string> done;
    if (!current.empty()) {
        for (int32_t pid : answered) {
            done.insert(processKey(pid, table.at(pid).startTime));
        }
        for (const auto& [pid, d] : details) {
            done.insert(processKey(pid, table.at(pid).startTime));
        }
    }
    endOfRead(current, done, at);

    for (auto& [pid, d] : details) {
        if (auto it = table.find(pid); it != table.end()) {
            merge(it->second, std::move(d));
        }
    }
    return table;
}

void recycle(Table&& table) {
    // After a spike the entries beyond the last read's count go now, not with the next read.
    while (table.size() > tSpare.lastRead) {
        table.erase(std::prev(table.end()));
    }
    tSpare.table = std::move(table);
}

std::map<std::string, std::string> hungNames() {
    std::lock_guard lock(gInFlightMutex);
    return gHungNames;
}

size_t detailsCacheSize() {
    std::lock_guard lock(gCacheMutex);
    return gCache.size();
}

size_t queriesInFlight() {
    std::lock_guard lock(gInFlightMutex);
    return gInFlight.size();
}

void setClockForTesting(std::function<welmo::Date()> clock) {
    std::lock_guard lock(gClockMutex);
    gClockSet.store(bool(clock), std::memory_order_release);
    gClock = std::move(clock);
}

} // namespace welmo::ProcessTable
