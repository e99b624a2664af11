#include "platform/ProcessInfo.hpp"

#include "platform/Files.hpp"
#include "platform/linux/LinuxProcessInfo.hpp"
#include "platform/linux/ProcessFiles.hpp"
#include "platform/linux/StartPath.hpp"
#include "platform/linux/StatLine.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace welmo::platform {

namespace linuxfs {

namespace {
// One buffer per thread for the walk up the ancestors' stat files and command lines, read one at a
// time: a start of the companion tool touches one page of it rather than one each.
std::string& walkBuffer() {
    thread_local std::string buffer;
    return buffer;
}
} // namespace

LinuxProcessInfo::LinuxProcessInfo(std::string root)
    : proc_(root + "/proc"), ownProc_(root.empty()), loadavg_(proc_ + "/loadavg"),
      vmstat_(proc_ + "/vmstat") {
    long tick = ::sysconf(_SC_CLK_TCK);
    ticksPerSecond_ = tick > 0 ? uint64_t(tick) : 100;
    procFd_ = ::open(proc_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    long page = ::sysconf(_SC_PAGESIZE);
    pageKiB_ = page >= 1024 ? uint64_t(page) / 1024 : 4;
    // Half the descriptors allowed, the other half left to the rest of the program. A fixed
    // share of processes kept made each one past it cost a lookup and a whole read on every
    // pass, so the cost per process grew with the table; each kept file holds a page of the
    // kernel's instead. Which processes ran the processor clock tells, kept files or not; past
    // them (a desktop's soft limit of 1,024 keeps 512 processes) a process that ran is looked
    // up by its folder.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
        keptLimit_ = files.rlim_cur == RLIM_INFINITY
                         ? kMostKept
                         : std::min<size_t>(kMostKept, size_t(files.rlim_cur) / 2);
    }
}

// Asked by the first pass, not at construction: a program that only reads a few processes (the
// companion tool's walk up its ancestors) never pays for it.
void LinuxProcessInfo::probe() const {
    std::call_once(probeOnce_, [this] {
        // Another namespace's /proc counts pids this program does not see, and shows pids it
        // hands out elsewhere.
        listingSkips_ = !ownProc_ || ownPidNamespace(procFd_);
        // The processor clock of a process goes by pid: only where this /proc shows this
        // program's own pids.
        groupClock_ = ownProc_ && listingSkips_ && groupRunTime(int32_t(::getpid())).has_value();
    });
}

std::vector<int32_t> LinuxProcessInfo::allPids() const {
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

std::optional<ProcessBasics> LinuxProcessInfo::basics(int32_t pid) const {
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
    const bool fixedLayout = !b.kernelThread && (stat->flags & kRandomLayout) == 0 && b.uid == uid_;
    b.program =
        programOf(stat->startCode, stat->endCode, stat->startStack, fixedLayout ? fixedLayoutLook() : 0);
    if (ticks) {
        ProcessUsage u;
        u.cpuNanos = nanos(*ticks);
        // Kernel threads and zombies have no memory lines: they hold nothing of their own.
        u.footprint = (status.rssAnonKiB.value_or(0) + status.swapKiB.value_or(0)) * 1024;
        b.usage = u;
    }
    return b;
}

std::optional<ProcessLink> LinuxProcessInfo::link(int32_t pid) const {
    // This process asks the kernel itself, which answers without a walk through /proc: a walk up
    // the ancestors starts here. Its files and folder show its effective user (the folder always,
    // the files while it may be looked into, which the folder then settles). The name asked is the
    // calling thread's: only the main thread's is the process's.
    if (ownProc_ && pid == int32_t(::getpid()) && ::gettid() == ::getpid()) {
        char comm[17] = {};
        if (::prctl(PR_GET_NAME, comm, 0, 0, 0) == 0) {
            return ProcessLink{comm, int32_t(::getppid()), uint32_t(::geteuid()), false};
        }
    }
    if (pidsAsHere()) {
        auto asked = linuxfs::pidfdLink(pid);
        if (asked.answer == linuxfs::PidfdAnswer::gone) {
            return std::nullopt;
        }
        // The kernel's own threads are kthreadd (pid 2, of no parent) and its children: their stat
        // files tell them apart.
        if (asked.answer == linuxfs::PidfdAnswer::known && asked.ppid != 0 && asked.ppid != 2) {
            ProcessLink l;
            l.ppid = asked.ppid;
            l.uid = asked.euid;
            l.nameUnread = true;
            return l;
        }
    }
    // The stat file opened by its path and its owner read from it: a walk up the ancestors pays each
    // system call per process. A process that may not be looked into shows root as the owner of its
    // files, never of its folder, so root shown is checked on the folder.
    char name[32];
    char* file = pidFolderName(name, pid);
    std::strcpy(file, "stat");
    OwnedFd statFile(procFd_ >= 0 ? ::openat(procFd_, name, O_RDONLY | O_CLOEXEC) : -1);
    if (!statFile.ok()) {
        return std::nullopt;
    }
    std::string& buffer = walkBuffer();
    auto statText = readOpened(statFile.get(), buffer, {.limit = 64 * 1024, .wholeInOneRead = true});
    auto stat = statText ? parseStat(*statText) : std::nullopt;
    if (!stat || !stat->ppid || !stat->startTicks) {
        return std::nullopt;
    }
    ProcessLink l;
    l.name = stat->comm;
    l.ppid = *stat->ppid;
    l.kernelThread = (stat->flags & kKernelThread) != 0;
    struct stat owner {};
    if (ownProc_) {
        // Root's own processes show root on their files too: for root the folder answers at once.
        const bool fileSays = uid_ != 0 && ::fstat(statFile.get(), &owner) == 0 && owner.st_uid != 0;
        *file = '\0';
        if (fileSays || ::fstatat(procFd_, name, &owner, 0) == 0) {
            l.uid = uint32_t(owner.st_uid);
            return l;
        }
    }
    std::strcpy(file, "status");
    auto statusText = readSmallAt(procFd_, name, buffer);
    auto status = statusText ? parseStatus(*statusText) : StatusLines{};
    if (!status.uid) {
        return std::nullopt;
    }
    l.uid = uint32_t(*status.uid);
    return l;
}

std::optional<std::string> LinuxProcessInfo::kernelName(int32_t pid) const {
    char name[32];
    std::strcpy(pidFolderName(name, pid), "stat");
    auto statText = procFd_ >= 0 ? readSmallAt(procFd_, name, walkBuffer()) : std::nullopt;
    auto stat = statText ? parseStat(*statText) : std::nullopt;
    if (!stat) {
        return std::nullopt;
    }
    return std::string(stat->comm);
}

bool LinuxProcessInfo::pidsAsHere() const {
    std::call_once(pidsOnce_, [this] {
        // Another pid namespace's /proc shows this program under another number.
        char self[16];
        const ssize_t n = ownProc_ && procFd_ >= 0 ? ::readlinkat(procFd_, "self", self, sizeof self) : -1;
        // One mounted with hidepid keeps from sight what a pidfd would show.
        pidsAsHere_ = n > 0 && size_t(n) < sizeof self &&
                      pidOf(std::string_view(self, size_t(n))) == ::getpid() && showsEveryProcess(procFd_);
    });
    return pidsAsHere_;
}

std::optional<ProcessCommandLine> LinuxProcessInfo::commandLine(int32_t pid) const {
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

void LinuxProcessInfo::rememberStartsIn(const std::string& file) const {
    std::string buffer;
    auto boot = readSmallAt(AT_FDCWD, (proc_ + "/sys/kernel/random/boot_id").c_str(), buffer, 256);
    std::string id(boot ? linuxfs::trim(*boot) : std::string_view());
    std::lock_guard lock(memoryMutex_);
    memory_ = id.empty() ? nullptr : std::make_shared<linuxfs::ProcessStarts>(file, id);
}

void LinuxProcessInfo::saveStarts() const {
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

std::shared_ptr<linuxfs::ProcessStarts> LinuxProcessInfo::starts() const {
    std::lock_guard lock(memoryMutex_);
    return memory_;
}

linuxfs::ProgramImage LinuxProcessInfo::imageOf(int32_t pid, const Seen& s) {
    return {pid, s.startTicks, s.comm, s.startCode, s.endCode, s.startStack, s.fixedLayoutLook};
}

std::optional<linuxfs::ProgramImage> LinuxProcessInfo::imageOf(int32_t pid) const {
    std::lock_guard lock(seenMutex_);
    auto it = seen_.find(pid);
    if (it == seen_.end() || it->second.kernelThread) {
        return std::nullopt;
    }
    return imageOf(pid, it->second);
}

std::optional<ProcessCommandLine> LinuxProcessInfo::commandLineForName(int32_t pid) const {
    // What is kept of earlier runs answers as it does for the whole path.
    if (starts()) {
        return commandLine(pid);
    }
    return readCommandLine(pid, nullptr, false);
}

std::optional<ProcessCommandLine> LinuxProcessInfo::readCommandLine(int32_t pid,
                                                                    std::optional<std::string>* raw,
                                                                    bool startUnderAnyName) const {
    // Both files by their paths; the folder is opened only to look for the start path.
    char name[32];
    char* file = pidFolderName(name, pid);
    if (procFd_ < 0) {
        return std::nullopt;
    }
    ProcessCommandLine out;
    char buf[4096];
    std::strcpy(file, "exe");
    ssize_t n = ::readlinkat(procFd_, name, buf, sizeof buf);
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
    std::string& buffer = walkBuffer();
    std::strcpy(file, "cmdline");
    auto args = readSmallAt(procFd_, name, buffer, 64 * 1024);
    if (args) {
        out.arguments = splitArguments(*args);
        if (raw && args->size() <= linuxfs::kRememberedCommandLine) {
            raw->emplace(*args);
        }
    }
    if (!gotPath && !args) {
        return std::nullopt;
    }
    // Every start path ends in the first argument's name: where that is the running file's name,
    // the name comes out the same without reading the environment and searching its path.
    auto nameOf = [](std::string_view path) { return path.substr(path.rfind('/') + 1); };
    if (gotPath && !out.arguments.empty() &&
        (startUnderAnyName || nameOf(out.arguments.front()) != nameOf(out.path))) {
        PidFolder dir(procFd_, pid);
        auto started =
            dir ? linuxfs::startPath(dir.fd(), out.arguments.front(), out.path, buffer) : std::nullopt;
        if (started) {
            out.path = std::move(*started);
        }
    }
    // A long command line or environment does not stay with the thread.
    if (buffer.capacity() > 16 * 1024) {
        std::string().swap(buffer);
    }
    return out;
}

std::optional<std::string> LinuxProcessInfo::currentDirectory(int32_t pid) const {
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

std::optional<std::vector<KernelProcess>> LinuxProcessInfo::kernelProcesses() const {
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

bool LinuxProcessInfo::isReaper(int32_t pid) const {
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

uint64_t LinuxProcessInfo::nanos(uint64_t ticks) const {
    return uint64_t((unsigned __int128)ticks * 1'000'000'000u / ticksPerSecond_);
}

std::optional<uint64_t> LinuxProcessInfo::bootTime() const {
    std::call_once(bootOnce_, [this] {
        if (auto stat = readSmall(proc_ + "/stat", 1 << 20)) {
            bootTime_ = field(*stat, "btime");
        }
    });
    return bootTime_;
}

} // namespace linuxfs

std::shared_ptr<const ProcessInfo> makeLinuxProcessInfo() {
    return std::make_shared<linuxfs::LinuxProcessInfo>("");
}

std::shared_ptr<const ProcessInfo> makeLinuxProcessInfo(const std::string& root) {
    return std::make_shared<linuxfs::LinuxProcessInfo>(root);
}

Slot<const ProcessInfo>& processInfoSlot() {
    static auto& slot = *new Slot<const ProcessInfo>([] { return makeLinuxProcessInfo(); });
    return slot;
}

} // namespace welmo::platform
