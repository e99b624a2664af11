#include "platform/ProcessInfo.hpp"

#include "platform/Files.hpp"
#include "platform/OwnedFd.hpp"
#include "platform/linux/KernelFiles.hpp"
#include "platform/linux/ProcessStarts.hpp"
#include "platform/linux/StartPath.hpp"
#include "platform/linux/StatLine.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <unistd.h>
#include <unordered_map>
#include <utility>

namespace welmo::platform {

namespace {

using linuxfs::field;
using linuxfs::parseStat;
using linuxfs::readSmall;
using linuxfs::readSmallAt;

// The kernel's PF_KTHREAD in the flags of the stat line.
constexpr uint64_t kKernelThread = 0x00200000;

// A pid folder's name: digits without a leading zero ("0123" is no pid folder).
std::optional<int32_t> pidOf(std::string_view name) {
    if (name.empty() || name[0] < '1' || name[0] > '9') {
        return std::nullopt;
    }
    int32_t pid = 0;
    auto [p, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (ec != std::errc() || p != name.data() + name.size()) {
        return std::nullopt;
    }
    return pid;
}

template <class T> std::optional<T> number(std::string_view s) {
    T v{};
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) {
        return std::nullopt;
    }
    return v;
}

// What the monitor needs of /proc/<pid>/status, found in one pass over its lines.
struct StatusLines {
    std::optional<uint64_t> uid; // the second of the four: the effective one, whose the process is
    std::optional<uint64_t> rssAnonKiB;
    std::optional<uint64_t> swapKiB;
};

// "real effective saved filesystem": the second number.
std::optional<uint64_t> effectiveUid(std::string_view values) {
    values = linuxfs::trim(values);
    size_t gap = values.find_first_of(" \t");
    if (gap == std::string_view::npos) {
        return std::nullopt;
    }
    values = linuxfs::trim(values.substr(gap));
    uint64_t uid = 0;
    auto [end, ec] = std::from_chars(values.data(), values.data() + values.size(), uid);
    if (ec != std::errc() || (end != values.data() + values.size() && *end != ' ' && *end != '\t')) {
        return std::nullopt;
    }
    return uid;
}

StatusLines parseStatus(std::string_view text) {
    StatusLines out;
    auto value = [](std::string_view line, std::string_view key) -> std::optional<uint64_t> {
        if (line.substr(0, key.size()) != key) {
            return std::nullopt;
        }
        return field(line, key);
    };
    size_t at = 0;
    while (at < text.size()) {
        size_t eol = text.find('\n', at);
        std::string_view line = text.substr(at, eol == std::string_view::npos ? eol : eol - at);
        // Most lines are told apart by their first letter, which keeps the pass cheap.
        switch (line.empty() ? 0 : line[0]) {
        case 'U':
            if (!out.uid && line.substr(0, 4) == "Uid:") {
                out.uid = effectiveUid(line.substr(4));
            }
            break;
        case 'R':
            if (!out.rssAnonKiB) {
                out.rssAnonKiB = value(line, "RssAnon:");
            }
            break;
        case 'V':
            if (!out.swapKiB) {
                out.swapKiB = value(line, "VmSwap:");
            }
            break;
        default:
            break;
        }
        if (eol == std::string_view::npos || (out.uid && out.swapKiB)) {
            break;
        }
        at = eol + 1;
    }
    return out;
}

// The arguments of a command line as /proc gives it: each ends with a NUL, except where a program
// wrote its title over the last one.
std::vector<std::string> splitArguments(std::string_view text) {
    // A title written over the arguments leaves the rest of them as NUL bytes: one text followed
    // by nothing but NULs is such a title. Empty arguments after other arguments are real.
    size_t last = text.find_last_not_of('\0');
    size_t end = last == std::string_view::npos ? 0 : last + 1;
    if (text.find('\0') >= end) {
        return text.empty() ? std::vector<std::string>{}
                            : std::vector<std::string>{std::string(text.substr(0, end))};
    }
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t nul = text.find('\0', at);
        if (nul == std::string_view::npos) {
            out.emplace_back(text.substr(at));
            break;
        }
        out.emplace_back(text.substr(at, nul - at));
        at = nul + 1;
    }
    return out;
}

// /proc/<pid> held open while its files are read, so they all come from the one process even if
// it ends and its pid is taken again in between.
class PidFolder {
  public:
    PidFolder(int proc, int32_t pid) {
        char name[16];
        auto [end, ec] = std::to_chars(name, name + sizeof name - 1, pid);
        *end = '\0';
        fd_ = proc < 0 || ec != std::errc() ? -1 : ::openat(proc, name, O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    ~PidFolder() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    PidFolder(const PidFolder&) = delete;
    PidFolder& operator=(const PidFolder&) = delete;
    int fd() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

// "<pid>/" into `name`; the file's name goes where the returned pointer points (room for 15 bytes).
char* pidFolderName(char (&name)[32], int32_t pid) {
    auto [end, ec] = std::to_chars(name, name + 12, pid);
    *end = '/';
    return end + 1;
}

// The /proc open at `proc` shows this program's own pid as "self".
bool ownPidNamespace(int proc) {
    char self[16];
    ssize_t n = proc < 0 ? -1 : ::readlinkat(proc, "self", self, sizeof self);
    int32_t pid = 0;
    if (n <= 0 || size_t(n) >= sizeof self) {
        return false;
    }
    auto [end, ec] = std::from_chars(self, self + n, pid);
    return ec == std::errc() && end == self + n && pid == ::getpid();
}

// /proc is listed at least this often, so a pid counter that wrapped round to the same pid is
// seen; and each process is read whole at least this often, spread by pid.
constexpr uint64_t kListingEvery = 10;
constexpr uint64_t kSweepEvery = 20;

// What a pass keeps of each process it read, to tell at the next pass what can have changed.
struct Seen {
    uint64_t startTicks = 0;
    std::string comm;
    // The owner of the process's files: its effective user, or root while it may not be looked
    // into. A process that changes its users shows it here.
    uid_t ownerUid = 0;
    gid_t ownerGid = 0;
    // The memory of a process moves only with these: a page comes with a fault or shows in the
    // resident pages, and goes with an unmap (the size) or a reclaim (the resident pages).
    uint64_t virtualBytes = 0;
    uint64_t residentPages = 0;
    uint64_t faults = 0;
    uint64_t startCode = 0;
    uint64_t endCode = 0;
    uint64_t startStack = 0;
    uint32_t uid = 0;
    uint64_t anonKiB = 0;
    uint64_t swapKiB = 0;
    uint64_t pass = 0;
    bool kernelThread = false;
    // The rest of the record as the last read of the stat file gave it.
    int32_t ppid = 0;
    char state = 0;
    uint64_t threads = 0;
    std::optional<uint64_t> ticks;
    // The run time of its one thread just before that read; 0 when unknown.
    uint64_t runNanos = 0;
    // The run time of all its threads together (those that ended too) just before that read, when
    // it had more than one; 0 when unknown.
    uint64_t groupNanos = 0;
    // The stat and schedstat files held open between passes, read again from their start: they
    // stay the files of this one process, and a read of them fails once the process has ended.
    OwnedFd statFd;
    OwnedFd runFd;
    size_t descriptors() const { return size_t(statFd.ok()) + size_t(runFd.ok()); }
};

class LinuxProcessInfo final : public ProcessInfo {
  public:
    explicit LinuxProcessInfo(std::string root)
        : proc_(root + "/proc"), ownProc_(root.empty()), loadavg_(proc_ + "/loadavg") {
        long tick = ::sysconf(_SC_CLK_TCK);
        ticksPerSecond_ = tick > 0 ? uint64_t(tick) : 100;
        procFd_ = ::open(proc_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        long page = ::sysconf(_SC_PAGESIZE);
        pageKiB_ = page >= 1024 ? uint64_t(page) / 1024 : 4;
        // At most a quarter of the descriptors allowed, and no more than a busy desktop has
        // long-lived processes: each open stat file holds a page of the kernel's.
        rlimit files{};
        if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
            keptLimit_ = std::min<size_t>(keptLimit_, size_t(files.rlim_cur) / 4);
        }
        // Another namespace's /proc counts pids this program does not see, and shows pids it
        // hands out elsewhere.
        listingSkips_ = !ownProc_ || ownPidNamespace(procFd_);
        // The processor clock of a process goes by pid: only where this /proc shows this
        // program's own pids.
        groupClock_ = ownProc_ && listingSkips_ && groupRunTime(int32_t(::getpid())).has_value();
    }
    ~LinuxProcessInfo() override {
        if (procFd_ >= 0) {
            ::close(procFd_);
        }
    }

    std::vector<int32_t> allPids() const override {
        std::vector<int32_t> out;
        DIR* dir = ::opendir(proc_.c_str());
        if (!dir) {
            return out;
        }
        while (dirent* e = ::readdir(dir)) {
            if (auto pid = pidOf(e->d_name)) {
                out.push_back(*pid);
            }
        }
        ::closedir(dir);
        return out;
    }

    std::optional<ProcessBasics> basics(int32_t pid) const override {
        PidFolder dir(procFd_, pid);
        auto boot = bootTime();
        if (!dir || !boot) {
            return std::nullopt;
        }
        // One buffer per thread for every process it reads.
        thread_local std::string buffer;
        auto statText = readSmallAt(dir.fd(), "stat", buffer);
        auto stat = statText ? parseStat(*statText) : std::nullopt;
        if (!stat || !stat->ppid || !stat->startTicks) {
            return std::nullopt;
        }
        ProcessBasics b;
        b.name = stat->comm;
        b.ppid = *stat->ppid;
        b.startTime = *boot + *stat->startTicks / ticksPerSecond_;
        b.zombie = stat->state == 'Z';
        b.kernelThread = (stat->flags & kKernelThread) != 0;
        std::optional<uint64_t> ticks;
        if (stat->userTicks && stat->systemTicks) {
            ticks = *stat->userTicks + *stat->systemTicks;
        }
        // The stat text is not used past this point: the status file takes the buffer over.
        auto statusText = readSmallAt(dir.fd(), "status", buffer);
        if (!statusText) {
            return std::nullopt;
        }
        auto status = parseStatus(*statusText);
        if (!status.uid) {
            return std::nullopt;
        }
        b.uid = uint32_t(*status.uid);
        if (ticks) {
            ProcessUsage u;
            u.cpuNanos = nanos(*ticks);
            // Kernel threads and zombies have no memory lines: they hold nothing of their own.
            u.footprint = (status.rssAnonKiB.value_or(0) + status.swapKiB.value_or(0)) * 1024;
            b.usage = u;
        }
        return b;
    }

    // The stat line alone gives name and parent; the user is the owner of the process's folder,
    // as a pass with no swap in use takes it, or on a copy of /proc the status file's.
    std::optional<ProcessLink> link(int32_t pid) const override {
        PidFolder dir(procFd_, pid);
        if (!dir) {
            return std::nullopt;
        }
        thread_local std::string buffer;
        auto statText = readSmallAt(dir.fd(), "stat", buffer);
        auto stat = statText ? parseStat(*statText) : std::nullopt;
        if (!stat || !stat->ppid || !stat->startTicks) {
            return std::nullopt;
        }
        ProcessLink l;
        l.name = stat->comm;
        l.ppid = *stat->ppid;
        l.kernelThread = (stat->flags & kKernelThread) != 0;
        struct stat owner {};
        if (ownProc_ && ::fstat(dir.fd(), &owner) == 0) {
            l.uid = uint32_t(owner.st_uid);
            return l;
        }
        auto statusText = readSmallAt(dir.fd(), "status", buffer);
        auto status = statusText ? parseStatus(*statusText) : StatusLines{};
        if (!status.uid) {
            return std::nullopt;
        }
        l.uid = uint32_t(*status.uid);
        return l;
    }

    // Each process's stat file on a pass that needs it: processor time, state, parent, name and
    // start time change there, and it tells whether anything else can have changed. The memory
    // comes from statm (resident less shared pages) while no swap is in use anywhere, else from
    // status with the swapped-out part, and only when the stat file shows it can have moved. The
    // user id is read for a process not seen before and when its owner, name or program changed:
    // the owner of its folder, or status while swap is in use; the kernel's own threads need
    // neither.
    //
    // Two things spare most of that on a quiet machine. /proc is listed only when a pid was handed
    // out since the last pass or the one before (and at least every tenth pass): otherwise the
    // processes are the ones of the last pass that still read. And a process that has not run
    // since its last read cannot have changed anything of its own: times, state, name, memory it maps, its
    // users and its threads all move only while one of its threads runs. For a process of one thread its
    // run time in schedstat tells, for half the cost of its stat line; for one of several, the processor
    // clock of them all. What that does not cover (a parent that ended re-parents it, swap taken from it)
    // is read anyway, and each process but the kernel's own threads is read whole every twentieth pass.
    std::vector<ProcessEntry> everyProcess() const override {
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
            kept = std::exchange(keptDescriptors_, 0);
        }
        thread_local std::string buffer;
        // No swap in use anywhere: no process has any. Otherwise a change of the machine's swap
        // may be any process's that has some.
        const auto swap = swapInUseKiB(buffer);
        const bool swapMoved = !swap || !lastSwap || *swap != *lastSwap;
        // Read before the listing: a process started after it moves the pid the next pass sees.
        const auto newest = newestPid(buffer);
        // A pid is handed out before its process shows in /proc: one that was being started while
        // the last pass listed shows in the listing after.
        const bool moved = !newest || !lastNewest || *newest != *lastNewest;
        const bool list = !lastPids || moved || movedBefore || unlisted + 1 >= kListingEvery;
        std::vector<int32_t> pids = list ? allPids() : std::move(*lastPids);
        out.reserve(pids.size());
        seen.reserve(pids.size());
        // Processes of this pass that ended (or are zombies): their children were re-parented
        // without running.
        std::vector<int32_t> ended;
        // Where in `out` processes taken over from the last pass are.
        std::vector<size_t> reused;
        reused.reserve(pids.size());
        for (int32_t pid : pids) {
            auto known = seen.find(pid);
            Seen* s = known != seen.end() ? &known->second : nullptr;
            std::optional<uint64_t> run;
            std::optional<uint64_t> group;
            if (s && (s->runFd.ok() || !ownProc_)) {
                bool quiet = false;
                bool asked = false;
                if (s->threads == 1) {
                    run = runTime(pid, *s);
                    asked = true;
                    quiet = run && *run != 0 && *run == s->runNanos;
                } else if (groupClock_) {
                    // The clock goes by pid: the read of the kept file after it, or of the stat
                    // line, finds the process alive, so the pid was still its own when asked.
                    group = groupRunTime(pid);
                    if (group && *group != 0 && *group == s->groupNanos) {
                        run = runTime(pid, *s);
                        asked = true;
                        quiet = run.has_value();
                    }
                }
                if (asked && !run && s->runFd.ok()) {
                    // The process ended; its pid may be another's by now.
                    kept -= s->descriptors();
                    s->statFd = OwnedFd();
                    s->runFd = OwnedFd();
                }
                if (quiet && !sweepDue(pid, pass, *s) && !(s->swapKiB > 0 && swapMoved)) {
                    s->pass = pass;
                    reused.push_back(out.size());
                    emit(out.emplace_back(), pid, *s, *boot);
                    continue;
                }
            }
            s = readWhole(pid, seen, s, run, group, pass, swap, swapMoved, kept, buffer);
            if (!s) {
                ended.push_back(pid);
                continue;
            }
            emit(out.emplace_back(), pid, *s, *boot);
            if (s->state == 'Z') {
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
                              s->groupNanos ? std::optional(s->groupNanos) : std::nullopt, pass, swap,
                              swapMoved, kept, buffer);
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
            lastPids_ = std::move(pids);
            newestPid_ = newest;
            newestMoved_ = moved;
            unlistedPasses_ = list ? 0 : unlisted + 1;
        }
        return out;
    }

    std::optional<ProcessCommandLine> commandLine(int32_t pid) const override {
        auto memory = starts();
        std::optional<linuxfs::ProgramImage> image = memory ? imageOf(pid) : std::nullopt;
        if (image) {
            if (auto known = memory->find(*image)) {
                return ProcessCommandLine{std::move(known->path), splitArguments(known->commandLine)};
            }
        }
        std::optional<std::string> raw;
        auto line = readCommandLine(pid, image ? &raw : nullptr);
        if (image && line && !line->path.empty() && raw) {
            memory->note({std::move(*image), line->path, std::move(*raw)});
        }
        return line;
    }

    void rememberStartsIn(const std::string& file) const override {
        std::string buffer;
        auto boot = readSmallAt(AT_FDCWD, (proc_ + "/sys/kernel/random/boot_id").c_str(), buffer, 256);
        std::string id(boot ? linuxfs::trim(*boot) : std::string_view());
        std::lock_guard lock(memoryMutex_);
        memory_ = id.empty() ? nullptr : std::make_shared<linuxfs::ProcessStarts>(file, id);
    }

    void saveStarts() const override {
        auto memory = starts();
        if (!memory) {
            return;
        }
        std::vector<linuxfs::ProgramImage> alive;
        {
            std::lock_guard lock(seenMutex_);
            alive.reserve(seen_.size());
            for (const auto& [pid, s] : seen_) {
                alive.push_back(imageOf(pid, s));
            }
        }
        memory->save(alive);
    }

  private:
    std::shared_ptr<linuxfs::ProcessStarts> starts() const {
        std::lock_guard lock(memoryMutex_);
        return memory_;
    }

    static linuxfs::ProgramImage imageOf(int32_t pid, const Seen& s) {
        return {pid, s.startTicks, s.comm, s.startCode, s.endCode, s.startStack};
    }

    // The process as the last pass saw it; nothing while a pass runs or for a process it did not see.
    std::optional<linuxfs::ProgramImage> imageOf(int32_t pid) const {
        std::lock_guard lock(seenMutex_);
        auto it = seen_.find(pid);
        if (it == seen_.end() || it->second.kernelThread) {
            return std::nullopt;
        }
        return imageOf(pid, it->second);
    }

    // `raw`, when given, gets the command line's bytes as the kernel gave them, unless too long to keep.
    std::optional<ProcessCommandLine> readCommandLine(int32_t pid, std::optional<std::string>* raw) const {
        PidFolder dir(procFd_, pid);
        if (!dir) {
            return std::nullopt;
        }
        ProcessCommandLine out;
        char buf[4096];
        ssize_t n = ::readlinkat(dir.fd(), "exe", buf, sizeof buf);
        bool gotPath = n > 0 && size_t(n) < sizeof buf;
        if (gotPath) {
            out.path.assign(buf, size_t(n));
            // An executable replaced on disk since the start keeps running from the old file.
            static constexpr std::string_view kDeleted = " (deleted)";
            if (out.path.size() > kDeleted.size() &&
                out.path.compare(out.path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0) {
                out.path.resize(out.path.size() - kDeleted.size());
            }
        }
        // The joined line is cut to 400 characters, so the head of a long command line is enough.
        thread_local std::string buffer;
        auto args = readSmallAt(dir.fd(), "cmdline", buffer, 64 * 1024);
        if (args) {
            out.arguments = splitArguments(*args);
            if (raw && args->size() <= linuxfs::kRememberedCommandLine) {
                raw->emplace(*args);
            }
        }
        if (!gotPath && !args) {
            return std::nullopt;
        }
        if (gotPath && !out.arguments.empty()) {
            if (auto started = linuxfs::startPath(dir.fd(), out.arguments.front(), out.path, buffer)) {
                out.path = std::move(*started);
            }
        }
        // A long command line or environment does not stay with the thread.
        if (buffer.capacity() > 16 * 1024) {
            std::string().swap(buffer);
        }
        return out;
    }

  public:
    std::optional<std::string> currentDirectory(int32_t pid) const override {
        PidFolder dir(procFd_, pid);
        if (!dir) {
            return std::nullopt;
        }
        char buf[4096];
        ssize_t n = ::readlinkat(dir.fd(), "cwd", buf, sizeof buf);
        // A folder removed since shows as "… (deleted)": it is no place to start in.
        if (n <= 0 || size_t(n) >= sizeof buf || buf[0] != '/') {
            return std::nullopt;
        }
        std::string path(buf, size_t(n));
        static constexpr std::string_view kDeleted = " (deleted)";
        if (path.size() > kDeleted.size() &&
            path.compare(path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0) {
            return std::nullopt;
        }
        return path;
    }

    std::optional<std::vector<KernelProcess>> kernelProcesses() const override {
        DIR* dir = ::opendir(proc_.c_str());
        if (!dir) {
            return std::nullopt;
        }
        std::vector<KernelProcess> out;
        thread_local std::string buffer;
        char name[32];
        while (dirent* e = ::readdir(dir)) {
            auto pid = pidOf(e->d_name);
            if (!pid) {
                continue;
            }
            std::snprintf(name, sizeof name, "%d/stat", *pid);
            // A process that ended between the listing and the read simply drops out.
            auto text = readSmallAt(procFd_, name, buffer);
            auto stat = text ? parseStat(*text) : std::nullopt;
            if (stat && stat->ppid) {
                out.push_back({*pid, *stat->ppid, std::string(stat->comm), stat->state == 'Z'});
            }
        }
        ::closedir(dir);
        return out;
    }

    bool isReaper(int32_t pid) const override {
        if (pid == 1) {
            return true;
        }
        PidFolder dir(procFd_, pid);
        struct stat st {};
        if (!dir || ::fstat(dir.fd(), &st) != 0 || st.st_uid != uid_) {
            return false;
        }
        thread_local std::string buffer;
        auto text = readSmallAt(dir.fd(), "cmdline", buffer, 4096);
        if (!text) {
            return false;
        }
        // The service manager of the user's session: "…/systemd" started with "--user".
        auto arguments = splitArguments(*text);
        if (arguments.empty()) {
            return false;
        }
        std::string_view program = arguments.front();
        program = program.substr(program.rfind('/') == std::string_view::npos ? 0 : program.rfind('/') + 1);
        return program == "systemd" &&
               std::find(arguments.begin() + 1, arguments.end(), "--user") != arguments.end();
    }

    bool hasResponsibilityQuery() const override { return false; }
    int32_t responsiblePid(int32_t pid) const override { return pid; }
    uint32_t currentUid() const override { return uid_; }

  private:
    uint64_t nanos(uint64_t ticks) const {
        return uint64_t((unsigned __int128)ticks * 1'000'000'000u / ticksPerSecond_);
    }

    // The whole record of one process from its stat file, and from its other files what can have
    // changed; the process as `seen` now holds it, or nothing when it has no record (it ended, or
    // its files are not a process's). `run` is its run time read just before, if it was.
    Seen* readWhole(int32_t pid, std::unordered_map<int32_t, Seen>& seen, Seen* known,
                    std::optional<uint64_t> run, std::optional<uint64_t> group, uint64_t pass,
                    std::optional<uint64_t> swap, bool swapMoved, size_t& kept, std::string& buffer) const {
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
            // files are of this one process, whoever had the pid before.
            if (ownProc_ && kept + 2 <= keptLimit_) {
                std::memcpy(file, "schedstat", 10);
                openedRun = OwnedFd(::openat(procFd_, name, O_RDONLY | O_CLOEXEC));
                run = openedRun.ok() ? runTimeAt(openedRun.get()) : std::nullopt;
            } else if (!ownProc_ && !run) {
                run = runTimeOf(pid);
            }
            // What was asked by pid before may have been another process's.
            group.reset();
            if (groupClock_ && known && known->threads != 1) {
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
        const bool same = !fresh && owned && s.startTicks == *line->startTicks &&
                          s.ownerUid == owner.st_uid && s.ownerGid == owner.st_gid && s.comm == line->comm &&
                          s.startCode == line->startCode && s.endCode == line->endCode &&
                          s.startStack == line->startStack;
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
        s.groupNanos = line->threads != 1 ? group.value_or(0) : 0;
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

    // Lets a process go that has no record any more.
    static void forget(std::unordered_map<int32_t, Seen>& seen, int32_t pid, size_t& kept) {
        if (auto it = seen.find(pid); it != seen.end()) {
            kept -= it->second.descriptors();
            seen.erase(it);
        }
    }

    void emit(ProcessEntry& e, int32_t pid, const Seen& s, uint64_t boot) const {
        e.pid = pid;
        e.basics.name = s.comm;
        e.basics.ppid = s.ppid;
        e.basics.uid = s.uid;
        e.basics.startTime = boot + s.startTicks / ticksPerSecond_;
        e.basics.zombie = s.state == 'Z';
        e.basics.kernelThread = s.kernelThread;
        e.basics.usage.reset();
        if (s.ticks) {
            e.basics.usage = ProcessUsage{nanos(*s.ticks), (s.anonKiB + s.swapKiB) * 1024};
        }
    }

    // The run time of the process's one thread, in ns: the first number of its schedstat file,
    // read through the kept file, or on a copy of /proc from the file there.
    std::optional<uint64_t> runTime(int32_t pid, const Seen& s) const {
        return s.runFd.ok() ? runTimeAt(s.runFd.get()) : runTimeOf(pid);
    }

    std::optional<uint64_t> runTimeOf(int32_t pid) const {
        char name[32];
        std::memcpy(pidFolderName(name, pid), "schedstat", 10);
        OwnedFd fd(::openat(procFd_, name, O_RDONLY | O_CLOEXEC));
        return fd.ok() ? runTimeAt(fd.get()) : std::nullopt;
    }

    // The run time of all the process's threads together, those that ended included, in ns: the
    // kernel's processor clock of the process, which anyone may read. It moves whenever any of
    // them runs, and a process changes nothing of its own while none does.
    static std::optional<uint64_t> groupRunTime(int32_t pid) {
        // The clock id the kernel makes of a pid: ~pid << 3, and 2 for the scheduler's clock.
        const auto clock = clockid_t((~clockid_t(pid) << 3) | 2);
        timespec t{};
        if (::clock_gettime(clock, &t) != 0) {
            return std::nullopt;
        }
        return uint64_t(t.tv_sec) * 1'000'000'000u + uint64_t(t.tv_nsec);
    }

    // Each process is read whole now and then, for what can change while it does not run. A
    // thread of the kernel's own has none of that: no memory, users that stay root, a parent
    // (kthreadd) that does not end, and a name, times and state that move only while it runs.
    static bool sweepDue(int32_t pid, uint64_t pass, const Seen& s) {
        return !s.kernelThread && (uint64_t(pid) + pass) % kSweepEvery == 0;
    }

    static std::optional<uint64_t> runTimeAt(int fd) {
        char text[128];
        ssize_t n = ::pread(fd, text, sizeof text, 0);
        if (n <= 0) {
            return std::nullopt;
        }
        uint64_t nanos = 0;
        auto [end, ec] = std::from_chars(text, text + n, nanos);
        if (ec != std::errc() || end == text + n || (*end != ' ' && *end != '\n')) {
            return std::nullopt;
        }
        return nanos;
    }

    // The pid most recently handed out, the last field of loadavg; nothing where it does not tell
    // about the processes this /proc shows.
    std::optional<int32_t> newestPid(std::string& buffer) const {
        if (!listingSkips_) {
            return std::nullopt;
        }
        auto text = loadavg_.read(buffer, 256, true);
        if (!text) {
            return std::nullopt;
        }
        std::string_view line = linuxfs::trim(*text);
        return number<int32_t>(line.substr(line.rfind(' ') + 1));
    }

    // A kept stat file read again from its start; nothing once the process has ended (or the
    // record fills the buffer, which a stat line never does).
    static std::optional<std::string_view> readAgain(int fd, std::string& buffer) {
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

    // The swap in use on the whole machine; nothing when unknown.
    std::optional<uint64_t> swapInUseKiB(std::string& buffer) const {
        struct sysinfo si {};
        if (ownProc_ && ::sysinfo(&si) == 0) {
            const uint64_t total = uint64_t(si.totalswap) * si.mem_unit / 1024;
            const uint64_t free = uint64_t(si.freeswap) * si.mem_unit / 1024;
            return total > free ? total - free : 0;
        }
        auto text = readSmallAt(procFd_, "meminfo", buffer);
        auto total = text ? field(*text, "SwapTotal:") : std::nullopt;
        auto free = text ? field(*text, "SwapFree:") : std::nullopt;
        if (!total || !free) {
            return std::nullopt;
        }
        return *total > *free ? *total - *free : 0;
    }

    // The user id and the memory with the swapped-out part; false when there is no user id.
    // `name` holds "<pid>/", `file` points past it.
    bool readStatus(char* name, char* file, Seen& s, std::string& buffer) const {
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

    // The memory when no swap is in use: the resident pages less the shared ones (files and
    // shared memory) are the anonymous ones, the same count status shows as RssAnon.
    bool readStatm(char* name, char* file, Seen& s, std::string& buffer) const {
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

    // Read once: recomputing it per process could move start times, and with them process keys.
    std::optional<uint64_t> bootTime() const {
        std::call_once(bootOnce_, [this] {
            if (auto stat = readSmall(proc_ + "/stat", 1 << 20)) {
                bootTime_ = field(*stat, "btime");
            }
        });
        return bootTime_;
    }

    std::string proc_;
    // The machine's own /proc: the swap in use comes from the kernel's count, as meminfo prints it.
    bool ownProc_ = false;
    // Asked once: the details pass compares every process with it.
    const uint32_t uid_ = uint32_t(::getuid());
    // The /proc folder, held open so a process's files are found without the whole path.
    int procFd_ = -1;
    uint64_t ticksPerSecond_ = 100;
    uint64_t pageKiB_ = 4;
    // Descriptors held open: two for each process.
    size_t keptLimit_ = 1024;
    // The machine's own /proc, in this program's pid namespace, or a copy with a loadavg of its own.
    bool listingSkips_ = false;
    // Processes of several threads are asked their processor clock before their stat line is read.
    bool groupClock_ = false;
    mutable linuxfs::KeptFile loadavg_;
    // What the last pass read of each process, and the machine's swap then.
    mutable std::mutex seenMutex_;
    mutable std::unordered_map<int32_t, Seen> seen_;
    mutable size_t keptDescriptors_ = 0;
    mutable uint64_t passes_ = 0;
    mutable std::optional<uint64_t> swapInUse_;
    // The processes of the last pass in the kernel's order; the newest pid it saw, whether that
    // had moved, and the passes since /proc was last listed.
    mutable std::optional<std::vector<int32_t>> lastPids_;
    mutable std::optional<int32_t> newestPid_;
    mutable bool newestMoved_ = true;
    mutable uint64_t unlistedPasses_ = 0;
    mutable std::once_flag bootOnce_;
    mutable std::optional<uint64_t> bootTime_;
    mutable std::mutex memoryMutex_;
    mutable std::shared_ptr<linuxfs::ProcessStarts> memory_;
};

} // namespace

std::shared_ptr<const ProcessInfo> makeLinuxProcessInfo() {
    return std::make_shared<LinuxProcessInfo>("");
}

std::shared_ptr<const ProcessInfo> makeLinuxProcessInfo(const std::string& root) {
    return std::make_shared<LinuxProcessInfo>(root);
}

Slot<const ProcessInfo>& processInfoSlot() {
    static auto& slot = *new Slot<const ProcessInfo>([] { return makeLinuxProcessInfo(); });
    return slot;
}

} // namespace welmo::platform
