// The pass over the whole process table: what each process's files show since the last pass.

#include "platform/Files.hpp"
#include "platform/linux/LinuxProcessInfo.hpp"
#include "platform/linux/ProcessFiles.hpp"
#include "platform/linux/StatLine.hpp"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <utility>

namespace welmo::platform::linuxfs {

namespace {

// Where a process's arguments and environment lie, as one value.
uint64_t argumentArea(const StatLine& line) {
    return programOf(line.argStart, line.argEnd, line.envStart, line.envEnd);
}

} // namespace

std::vector<ProcessEntry> LinuxProcessInfo::everyProcess() const {
    probe();
    std::vector<ProcessEntry> out;
    auto boot = bootTime();
    if (procFd_ < 0 || !boot) {
        return out;
    }
    // A pass that overlaps another starts from nothing, lists /proc and reads every process whole.
    std::unordered_map<int32_t, Seen> seen;
    std::optional<std::vector<int32_t>> lastPids;
    std::optional<int32_t> lastNewest;
    bool movedBefore = true;
    uint64_t pass = 0;
    uint64_t unlisted = 0;
    std::optional<uint64_t> lastSwap;
    std::optional<uint64_t> lastKernelMoves;
    // The descriptors the processes in `seen` hold open.
    size_t kept = 0;
    {
        std::lock_guard lock(seenMutex_);
        seen.swap(seen_);
        lastPids.swap(lastPids_);
        pass = ++passes_;
        unlisted = unlistedPasses_;
        lastNewest = newestPid_;
        movedBefore = newestMoved_;
        lastSwap = swapInUse_;
        lastKernelMoves = kernelMemoryMoves_;
        kept = std::exchange(keptDescriptors_, 0);
    }
    programOpens_.takeOpens(pass);
    thread_local std::string buffer;
    // No swap in use anywhere: no process has any. Otherwise a change of the machine's swap
    // may be any process's that has some.
    const auto swap = swapInUseKiB(buffer);
    const bool swapMoved = !swap || !lastSwap || *swap != *lastSwap;
    // The kernel also frees and fills the memory of processes that do not run; when it did, any
    // process with memory of its own may be one it did it to.
    const auto kernelMoves = kernelMemoryMoves();
    const bool kernelMoved = kernelMoves && lastKernelMoves && *kernelMoves != *lastKernelMoves;
    // Read before the listing: a process started after it moves the pid the next pass sees.
    const auto newest = newestPid(buffer);
    // A pid is handed out before its process shows in /proc: one that was being started while
    // the last pass listed shows in the listing after.
    const bool moved = !newest || !lastNewest || *newest != *lastNewest;
    const bool list = !lastPids || moved || movedBefore || unlisted + 1 >= kListingEvery;
    std::vector<int32_t> pids = list ? allPids() : std::move(*lastPids);
    out.reserve(pids.size());
    seen.reserve(pids.size());
    // Processes of this pass that ended (or are zombies, or whose pid another took): their
    // children were re-parented without running.
    std::vector<int32_t> ended;
    // Where in `out` processes taken over from the last pass are.
    std::vector<size_t> reused;
    reused.reserve(pids.size());
    // Every processor clock asked at once, before anything else of the pass is looked at: each
    // call enters the kernel, which may cost the program its address translations (it does where
    // the kernel's pages are kept apart from the program's), and this way the calls in a row
    // touch only this array.
    thread_local std::vector<uint64_t> clocks;
    clocks.assign(groupClock_ ? pids.size() : 0, 0);
    for (size_t i = 0; i < clocks.size(); ++i) {
        clocks[i] = groupRunTime(pids[i]).value_or(0);
    }
    for (size_t at = 0; at < pids.size(); ++at) {
        const int32_t pid = pids[at];
        auto known = seen.find(pid);
        Seen* s = known != seen.end() ? &known->second : nullptr;
        std::optional<uint64_t> run;
        std::optional<uint64_t> group;
        if (s) {
            bool quiet = false;
            bool asked = false;
            if (groupClock_) {
                // The clock goes by pid: the read of the kept stat file, where the process is
                // read, finds it alive, so the pid was still its own when asked. Where it is not
                // read, another process under the same pid would not have run for the very same
                // nanoseconds.
                group = clocks[at] ? std::optional(clocks[at]) : std::nullopt;
                quiet = group && *group == s->groupNanos;
            } else if (s->threads == 1) {
                // Without the clock (another namespace's /proc, or a copy of one), a process of
                // one thread tells by its run time in schedstat. It may miss a thread that is on
                // a processor right now for the first time since the last pass; the next pass
                // sees what it did.
                run = runTime(pid, *s);
                asked = true;
                quiet = run && *run != 0 && *run == s->runNanos;
            }
            if (asked && !run && s->runFd.ok()) {
                // The process ended; its pid may be another's by now.
                kept -= s->descriptors();
                s->statFd = OwnedFd();
                s->runFd = OwnedFd();
            }
            if (quiet && !sweepDue(pid, pass, *s) && !recheckDue(pass, *s) &&
                !(s->swapKiB > 0 && swapMoved) && !(s->anonKiB > 0 && kernelMoved)) {
                s->pass = pass;
                reused.push_back(out.size());
                emit(out.emplace_back(), pid, *s, *boot);
                continue;
            }
        }
        const std::optional<uint64_t> startBefore = s ? std::optional(s->startTicks) : std::nullopt;
        s = readWhole(pid, seen, s, run, group, pass, swap, swapMoved, kept, buffer);
        if (!s) {
            ended.push_back(pid);
            continue;
        }
        emit(out.emplace_back(), pid, *s, *boot);
        if (s->state == 'Z' || (startBefore && *startBefore != s->startTicks)) {
            ended.push_back(pid);
        }
    }
    // Every process this pass came to is in `out` or was let go: any other is one the
    // listing no longer shows.
    const bool unseen = seen.size() != out.size();
    if (unseen) {
        for (const auto& [pid, s] : seen) {
            if (s.pass != pass) {
                ended.push_back(pid);
            }
        }
    }
    if (!ended.empty() && !reused.empty()) {
        std::sort(ended.begin(), ended.end());
        bool dropped = false;
        for (size_t at : reused) {
            const int32_t pid = out[at].pid;
            auto it = seen.find(pid);
            if (it == seen.end() || !std::binary_search(ended.begin(), ended.end(), it->second.ppid)) {
                continue;
            }
            Seen* s = &it->second;
            s = readWhole(pid, seen, s, s->runNanos,
                          s->groupNanos ? std::optional(s->groupNanos) : std::nullopt, pass, swap, swapMoved,
                          kept, buffer);
            if (s) {
                emit(out[at], pid, *s, *boot);
            } else {
                out[at].pid = 0;
                dropped = true;
            }
        }
        if (dropped) {
            std::erase_if(out, [](const ProcessEntry& e) { return e.pid == 0; });
        }
    }
    if (unseen) {
        std::erase_if(seen, [&](const auto& entry) {
            const bool gone = entry.second.pass != pass;
            kept -= gone ? entry.second.descriptors() : 0;
            return gone;
        });
    }
    // After a spike the table gives its room back.
    if (seen.bucket_count() > 4 * seen.size() + 64) {
        seen.rehash(0);
    }
    // The next pass's pids, in the room of this one's.
    pids.clear();
    for (const auto& e : out) {
        pids.push_back(e.pid);
    }
    {
        std::lock_guard lock(seenMutex_);
        seen_.swap(seen);
        keptDescriptors_ = kept;
        swapInUse_ = swap;
        kernelMemoryMoves_ = kernelMoves;
        lastPids_ = std::move(pids);
        newestPid_ = newest;
        newestMoved_ = moved;
        unlistedPasses_ = list ? 0 : unlisted + 1;
    }
    return out;
}

Seen* LinuxProcessInfo::readWhole(int32_t pid, std::unordered_map<int32_t, Seen>& seen, Seen* known,
                                  std::optional<uint64_t> run, std::optional<uint64_t> group, uint64_t pass,
                                  std::optional<uint64_t> swap, bool swapMoved, size_t& kept,
                                  std::string& buffer) const {
    char name[32];
    char* file = pidFolderName(name, pid);
    std::optional<std::string_view> text;
    int fd = -1;
    // The owner of the process's folder is its effective user as of now, whatever the process
    // may be looked into for; that of a file held open stays what it was when opened. Asked
    // before the stat line is read: when that read finds the process alive, the folder was
    // its own, whoever had the pid before.
    struct stat owner {};
    bool owned = false;
    auto lookAtOwner = [&] {
        file[-1] = '\0';
        owned = ::fstatat(procFd_, name, &owner, 0) == 0;
        file[-1] = '/';
    };
    // Read through the file kept from an earlier pass: the very same process.
    bool throughKept = false;
    if (known && known->statFd.ok()) {
        // A thread of the kernel's own never changes its users: once known, it needs no look
        // at the owner again.
        if (!known->kernelThread) {
            lookAtOwner();
        }
        fd = known->statFd.get();
        text = readAgain(fd, buffer);
        throughKept = text.has_value();
        if (!text) {
            // The process ended; its pid may be another's by now.
            kept -= known->descriptors();
            known->statFd = OwnedFd();
            known->runFd = OwnedFd();
        }
    }
    OwnedFd opened;
    OwnedFd openedRun;
    if (!text) {
        std::memcpy(file, "stat", 5);
        opened = OwnedFd(::openat(procFd_, name, O_RDONLY | O_CLOEXEC));
        if (!opened.ok()) {
            forget(seen, pid, kept);
            return nullptr;
        }
        // Opened before the stat line is read: when that read finds the process alive, both
        // files are of this one process, whoever had the pid before. Where the processor clock
        // tells, the stat file alone is kept.
        const bool keepingRun = ownProc_ && !groupClock_ && kept + 2 <= keptLimit_;
        if (keepingRun) {
            std::memcpy(file, "schedstat", 10);
            openedRun = OwnedFd(::openat(procFd_, name, O_RDONLY | O_CLOEXEC));
            run = openedRun.ok() ? runTimeAt(openedRun.get()) : std::nullopt;
        } else if (!run && !groupClock_) {
            run = runTimeOf(pid);
        }
        // What was asked by pid before may have been another process's.
        group.reset();
        if (groupClock_) {
            group = groupRunTime(pid);
        }
        lookAtOwner();
        fd = opened.get();
        text = readOpened(fd, buffer, {.limit = 64 * 1024, .wholeInOneRead = true});
    }
    auto line = text ? parseStat(*text) : std::nullopt;
    if (!line || !line->ppid || !line->startTicks) {
        forget(seen, pid, kept);
        return nullptr;
    }
    const bool kernelThread = (line->flags & kKernelThread) != 0;
    const bool fresh = !known;
    Seen& s = known ? *known : seen.try_emplace(pid).first->second;
    if (throughKept && s.kernelThread && kernelThread) {
        owner.st_uid = s.ownerUid;
        owner.st_gid = s.ownerGid;
        owned = true;
    } else if (throughKept && s.kernelThread) {
        lookAtOwner();
    }
    const uint64_t faults = line->minorFaults + line->majorFaults;
    // Another program started in the process (exec) lies elsewhere, and may run as another
    // user under the same name while its files still show the same owner.
    const bool same = !fresh && owned && s.startTicks == *line->startTicks && s.ownerUid == owner.st_uid &&
                      s.ownerGid == owner.st_gid && s.comm == line->comm && s.startCode == line->startCode &&
                      s.endCode == line->endCode && s.startStack == line->startStack;
    // Laid out without randomization, another program started in the process, or the same one
    // started again, may lie exactly where the last one lay: a new look then has what was asked of
    // it asked again. Under `setarch -R`, a launcher that ends in another program moves its end of
    // code, stack, arguments and environment; a program that starts itself again with arguments
    // of another length moves its stack and arguments; with arguments as long, nothing of the stat
    // line moves but its faults (the new program faults its pages in), nor its program's size or
    // peaks, but the start opened its program file. So a new look comes at once when those
    // addresses moved, or when it faulted and its program file was opened since the last look;
    // when it only faulted, at most every kRecheckEvery passes: a process that runs (and faults)
    // on every pass is not asked on every pass, as the others are not. Only its command line would
    // tell for sure, and reading that walks the process's memory, which may never come back: the
    // pass leaves that to the details query, which has a deadline.
    if (!kernelThread && (line->flags & kRandomLayout) == 0 && owned && owner.st_uid == uid_) {
        const uint64_t area = argumentArea(*line);
        if (!same || s.fixedLayoutLook == 0 || s.argumentArea != area ||
            (faults != s.lookFaults &&
             (pass >= s.lookPass + kRecheckEvery || programOpens_.openedSince(s.programWatch, s.lookPass)))) {
            s.fixedLayoutLook = fixedLayoutLook();
            s.lookFaults = faults;
            s.lookPass = pass;
            // Another program may run from another file.
            s.programWatch = programOpens_.watch(procFd_, pid);
        }
        s.argumentArea = area;
    } else {
        s.fixedLayoutLook = 0;
    }
    const bool memoryMoved = !same || s.virtualBytes != line->virtualBytes ||
                             s.residentPages != line->residentPages || s.faults != faults ||
                             (s.swapKiB > 0 && swapMoved);
    // The name is a view into the buffer, which the next file takes over.
    if (!same) {
        s.comm.assign(line->comm);
    }
    s.startTicks = *line->startTicks;
    s.ownerUid = owner.st_uid;
    s.ownerGid = owner.st_gid;
    s.virtualBytes = line->virtualBytes;
    s.residentPages = line->residentPages;
    s.faults = faults;
    s.startCode = line->startCode;
    s.endCode = line->endCode;
    s.startStack = line->startStack;
    s.kernelThread = kernelThread;
    s.ppid = *line->ppid;
    s.state = line->state;
    s.threads = line->threads;
    s.ticks = line->userTicks && line->systemTicks ? std::optional(*line->userTicks + *line->systemTicks)
                                                   : std::nullopt;
    s.runNanos = run.value_or(0);
    s.groupNanos = group.value_or(0);
    bool read = true;
    if (kernelThread && ownProc_ && owned) {
        // The kernel's threads belong to root and hold no memory of their own: the owner of
        // the stat file is the user id status would give, as the reader's namespace sees it.
        s.uid = uint32_t(owner.st_uid);
        s.anonKiB = 0;
        s.swapKiB = 0;
    } else if (!same) {
        // With nothing swapped out anywhere, the folder's owner and statm give what status
        // would, for a fraction of the kernel's work.
        if (ownProc_ && swap == 0u && owned && readStatm(name, file, s, buffer)) {
            s.uid = uint32_t(owner.st_uid);
        } else {
            read = readStatus(name, file, s, buffer);
        }
    } else if (memoryMoved) {
        read = (swap == 0u && readStatm(name, file, s, buffer)) || readStatus(name, file, s, buffer);
    }
    if (!read) {
        forget(seen, pid, kept);
        return nullptr;
    }
    s.pass = pass;
    // The stat file (and beside it schedstat) is kept open from the first pass on, up to a
    // share of the descriptors this program may hold: the next pass reads it again without
    // looking the process up, and a one-off status answer makes exactly two passes. Only the
    // kernel's own files fail to read once their process has ended; a copy of them is opened
    // afresh each time.
    if (opened.ok() && ownProc_ && kept < keptLimit_) {
        s.statFd = std::move(opened);
        s.runFd = std::move(openedRun);
        kept += s.descriptors();
    }
    return &s;
}

void LinuxProcessInfo::forget(std::unordered_map<int32_t, Seen>& seen, int32_t pid, size_t& kept) {
    if (auto it = seen.find(pid); it != seen.end()) {
        kept -= it->second.descriptors();
        seen.erase(it);
    }
}

void LinuxProcessInfo::emit(ProcessEntry& e, int32_t pid, const Seen& s, uint64_t boot) const {
    e.pid = pid;
    e.basics.name = s.comm;
    e.basics.ppid = s.ppid;
    e.basics.uid = s.uid;
    e.basics.startTime = boot + s.startTicks / ticksPerSecond_;
    e.basics.zombie = s.state == 'Z';
    e.basics.kernelThread = s.kernelThread;
    e.basics.program = programOf(s.startCode, s.endCode, s.startStack, s.fixedLayoutLook);
    e.basics.usage.reset();
    if (s.ticks) {
        e.basics.usage = ProcessUsage{nanos(*s.ticks), (s.anonKiB + s.swapKiB) * 1024};
    }
}

std::optional<uint64_t> LinuxProcessInfo::runTime(int32_t pid, const Seen& s) const {
    return s.runFd.ok() ? runTimeAt(s.runFd.get()) : runTimeOf(pid);
}

std::optional<uint64_t> LinuxProcessInfo::runTimeOf(int32_t pid) const {
    char name[32];
    std::memcpy(pidFolderName(name, pid), "schedstat", 10);
    OwnedFd fd(::openat(procFd_, name, O_RDONLY | O_CLOEXEC));
    return fd.ok() ? runTimeAt(fd.get()) : std::nullopt;
}

std::optional<uint64_t> LinuxProcessInfo::groupRunTime(int32_t pid) {
    // The clock id the kernel makes of a pid: ~pid << 3, and 2 for the scheduler's clock.
    const auto clock = clockid_t((~clockid_t(pid) << 3) | 2);
    timespec t{};
    if (::clock_gettime(clock, &t) != 0) {
        return std::nullopt;
    }
    return uint64_t(t.tv_sec) * 1'000'000'000u + uint64_t(t.tv_nsec);
}

bool LinuxProcessInfo::sweepDue(int32_t pid, uint64_t pass, const Seen& s) {
    return !s.kernelThread && (uint64_t(pid) + pass) % kSweepEvery == 0;
}

namespace {

// The decimal digits at `at`, as std::from_chars reads them: false when there are none or the
// number overflows. Read for every process on every pass, so without the library's generality.
bool digitsAt(const char*& at, const char* end, uint64_t& value) {
    const char* p = at;
    uint64_t v = 0;
    for (; p < end && unsigned(*p - '0') < 10; ++p) {
        if (__builtin_mul_overflow(v, 10u, &v) || __builtin_add_overflow(v, uint64_t(*p - '0'), &v)) {
            return false;
        }
    }
    if (p == at) {
        return false;
    }
    at = p;
    value = v;
    return true;
}

} // namespace

std::optional<uint64_t> LinuxProcessInfo::runTimeAt(int fd) {
    char text[128];
    ssize_t n = ::pread(fd, text, sizeof text, 0);
    if (n <= 0) {
        return std::nullopt;
    }
    const char* end = text + n;
    const char* at = text;
    uint64_t nanos = 0;
    if (!digitsAt(at, end, nanos) || at == end || (*at != ' ' && *at != '\n')) {
        return std::nullopt;
    }
    // The run time of a thread that is on a processor right now moves only at its next tick, so a
    // thread woken since the last read (to exec another program, say) may still show the old time.
    // The count of times it was put on a processor (the third field) moved when it was; both only
    // grow, so their sum moves whenever either does.
    uint64_t field = 0;
    for (int i = 0; i < 2 && at < end && *at == ' '; ++i) {
        ++at;
        if (!digitsAt(at, end, field)) {
            return nanos;
        }
    }
    return nanos + field;
}

std::optional<int32_t> LinuxProcessInfo::newestPid(std::string& buffer) const {
    probe();
    if (!listingSkips_) {
        return std::nullopt;
    }
    // The machine's loadavg is the one the system counters read in the same sample.
    std::optional<std::string> shared;
    std::optional<std::string_view> text;
    if (ownProc_) {
        shared = linuxsys::machineReads().loadavg(linuxsys::MachineReads::kPassLoadavg);
        text = shared ? std::optional<std::string_view>(*shared) : std::nullopt;
    } else {
        text = loadavg_.read(buffer, 256, true);
    }
    if (!text) {
        return std::nullopt;
    }
    std::string_view line = linuxfs::trim(*text);
    return number<int32_t>(line.substr(line.rfind(' ') + 1));
}

std::optional<std::string_view> LinuxProcessInfo::readAgain(int fd, std::string& buffer) {
    constexpr size_t kRecord = 4096;
    if (buffer.size() < kRecord) {
        buffer.resize(kRecord);
    }
    ssize_t n = ::pread(fd, buffer.data(), kRecord, 0);
    if (n <= 0 || size_t(n) >= kRecord) {
        return std::nullopt;
    }
    return std::string_view(buffer.data(), size_t(n));
}

std::optional<uint64_t> LinuxProcessInfo::kernelMemoryMoves() const {
    // The machine's vmstat is the one the system counters read in the same sample.
    auto counts =
        ownProc_ ? linuxsys::machineReads().vmstat(linuxsys::MachineReads::kPassVmstat) : vmstat_.read();
    return counts ? counts->kernelMoves : std::nullopt;
}

std::optional<uint64_t> LinuxProcessInfo::swapInUseKiB(std::string& buffer) const {
    if (ownProc_) {
        if (auto si = linuxsys::machineReads().kernelInfo(linuxsys::MachineReads::kPassSwap)) {
            const uint64_t total = uint64_t(si->totalswap) * si->mem_unit / 1024;
            const uint64_t free = uint64_t(si->freeswap) * si->mem_unit / 1024;
            return total > free ? total - free : 0;
        }
    }
    auto text = readSmallAt(procFd_, "meminfo", buffer);
    const std::string_view keys[] = {"SwapTotal:", "SwapFree:"};
    std::optional<uint64_t> kib[2];
    if (text) {
        linuxfs::fields(*text, keys, kib);
    }
    const auto& [total, free] = kib;
    if (!total || !free) {
        return std::nullopt;
    }
    return *total > *free ? *total - *free : 0;
}

bool LinuxProcessInfo::readStatus(char* name, char* file, Seen& s, std::string& buffer) const {
    std::memcpy(file, "status", 7);
    auto text = readSmallAt(procFd_, name, buffer);
    auto status = text ? parseStatus(*text) : StatusLines{};
    if (!status.uid) {
        return false;
    }
    s.uid = uint32_t(*status.uid);
    // Kernel threads and zombies have no memory lines: they hold nothing of their own.
    s.anonKiB = status.rssAnonKiB.value_or(0);
    s.swapKiB = status.swapKiB.value_or(0);
    return true;
}

bool LinuxProcessInfo::readStatm(char* name, char* file, Seen& s, std::string& buffer) const {
    std::memcpy(file, "statm", 6);
    auto text = readSmallAt(procFd_, name, buffer, 256);
    if (!text) {
        return false;
    }
    uint64_t pages[3] = {};
    std::string_view rest = *text;
    for (auto& value : pages) {
        rest = linuxfs::trim(rest);
        auto [p, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
        if (ec != std::errc()) {
            return false;
        }
        rest.remove_prefix(size_t(p - rest.data()));
    }
    s.anonKiB = (pages[1] > pages[2] ? pages[1] - pages[2] : 0) * pageKiB_;
    s.swapKiB = 0;
    return true;
}

} // namespace welmo::platform::linuxfs
