#include "platform/ProcessInfo.hpp"

#include "platform/linux/KernelFiles.hpp"
#include "platform/linux/StartPath.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace welmo::platform {

namespace {

using linuxfs::field;
using linuxfs::readSmall;
using linuxfs::readSmallAt;

// What the monitor needs of /proc/<pid>/stat.
struct StatLine {
    std::string_view comm;
    char state = 0;
    std::optional<int32_t> ppid;
    std::optional<uint64_t> userTicks;
    std::optional<uint64_t> systemTicks;
    std::optional<uint64_t> startTicks;
};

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

// The views point into `text`.
std::optional<StatLine> parseStat(std::string_view text) {
    // The name may hold spaces and parentheses itself; it ends at the last ")".
    auto open = text.find('(');
    auto close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
        return std::nullopt;
    }
    StatLine line;
    line.comm = text.substr(open + 1, close - open - 1);
    // After the name: state is field 3, ppid 4, utime 14, stime 15, starttime 22.
    size_t i = close + 1;
    for (int fieldNumber = 3; fieldNumber <= 22 && i < text.size(); ++fieldNumber) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\n')) {
            ++i;
        }
        size_t start = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\n') {
            ++i;
        }
        std::string_view value = text.substr(start, i - start);
        switch (fieldNumber) {
        case 3:
            line.state = value.size() == 1 ? value[0] : 0;
            break;
        case 4:
            line.ppid = number<int32_t>(value);
            break;
        case 14:
            line.userTicks = number<uint64_t>(value);
            break;
        case 15:
            line.systemTicks = number<uint64_t>(value);
            break;
        case 22:
            line.startTicks = number<uint64_t>(value);
            break;
        default:
            break;
        }
    }
    return line;
}

// What the monitor needs of /proc/<pid>/status, found in one pass over its lines.
struct StatusLines {
    std::optional<uint64_t> uid; // the first of the four: the real one
    std::optional<uint64_t> rssAnonKiB;
    std::optional<uint64_t> swapKiB;
};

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
            if (!out.uid) {
                out.uid = value(line, "Uid:");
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

class LinuxProcessInfo final : public ProcessInfo {
  public:
    explicit LinuxProcessInfo(std::string root) : proc_(root + "/proc") {
        long tick = ::sysconf(_SC_CLK_TCK);
        ticksPerSecond_ = tick > 0 ? uint64_t(tick) : 100;
        procFd_ = ::open(proc_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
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
            u.cpuNanos = uint64_t((unsigned __int128)*ticks * 1'000'000'000u / ticksPerSecond_);
            // Kernel threads and zombies have no memory lines: they hold nothing of their own.
            u.footprint = (status.rssAnonKiB.value_or(0) + status.swapKiB.value_or(0)) * 1024;
            b.usage = u;
        }
        return b;
    }

    std::optional<ProcessCommandLine> commandLine(int32_t pid) const override {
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
        }
        if (!gotPath && !args) {
            return std::nullopt;
        }
        if (gotPath && !out.arguments.empty()) {
            if (auto started = linuxfs::startPath(dir.fd(), out.arguments.front(), out.path, buffer)) {
                out.path = std::move(*started);
            }
        }
        return out;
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
        if (!dir || ::fstat(dir.fd(), &st) != 0 || st.st_uid != ::getuid()) {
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
    uint32_t currentUid() const override { return uint32_t(::getuid()); }

  private:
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
    // The /proc folder, held open so a process's files are found without the whole path.
    int procFd_ = -1;
    uint64_t ticksPerSecond_ = 100;
    mutable std::once_flag bootOnce_;
    mutable std::optional<uint64_t> bootTime_;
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
