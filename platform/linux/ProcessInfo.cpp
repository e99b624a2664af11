#include "platform/ProcessInfo.hpp"
#include "platform/linux/ProcFs.hpp"

#include <charconv>
#include <dirent.h>
#include <mutex>
#include <unistd.h>

namespace platform {

namespace {

using procfs::field;
using procfs::readSmall;

// What the monitor needs of /proc/<pid>/stat.
struct StatLine {
    std::string comm;
    std::optional<int32_t> ppid;
    std::optional<uint64_t> userTicks;
    std::optional<uint64_t> systemTicks;
    std::optional<uint64_t> startTicks;
};

std::vector<std::string_view> splitFields(std::string_view s) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\n')) {
            ++i;
        }
        size_t start = i;
        while (i < s.size() && s[i] != ' ' && s[i] != '\n') {
            ++i;
        }
        if (i > start) {
            out.push_back(s.substr(start, i - start));
        }
    }
    return out;
}

template <class T> std::optional<T> number(std::string_view s) {
    T v{};
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) {
        return std::nullopt;
    }
    return v;
}

class LinuxProcessInfo final : public ProcessInfo {
public:
    explicit LinuxProcessInfo(std::string root) : proc_(root + "/proc") {
        long tick = ::sysconf(_SC_CLK_TCK);
        ticksPerSecond_ = tick > 0 ? uint64_t(tick) : 100;
    }

    std::vector<int32_t> allPids() const override {
        std::vector<int32_t> out;
        DIR* dir = ::opendir(proc_.c_str());
        if (!dir) {
            return out;
        }
        while (dirent* e = ::readdir(dir)) {
            if (auto pid = number<int32_t>(e->d_name); pid && *pid >= 1) {
                out.push_back(*pid);
            }
        }
        ::closedir(dir);
        return out;
    }

    std::optional<ProcessBasics> basics(int32_t pid) const override {
        std::string dir = proc_ + "/" + std::to_string(pid);
        auto stat = parseStat(dir);
        if (!stat || !stat->ppid || !stat->startTicks) {
            return std::nullopt;
        }
        auto status = readSmall(dir + "/status");
        auto uid = status ? field(*status, "Uid:") : std::nullopt;
        auto boot = bootTime();
        if (!uid || !boot) {
            return std::nullopt;
        }
        ProcessBasics b;
        b.name = std::move(stat->comm);
        b.ppid = *stat->ppid;
        b.uid = uint32_t(*uid);
        b.startTime = *boot + *stat->startTicks / ticksPerSecond_;
        return b;
    }

    std::optional<ProcessCommandLine> commandLine(int32_t pid) const override {
        std::string dir = proc_ + "/" + std::to_string(pid);
        ProcessCommandLine out;
        char buf[4096];
        ssize_t n = ::readlink((dir + "/exe").c_str(), buf, sizeof buf);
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
        auto args = readSmall(dir + "/cmdline", 64 * 1024);
        if (args) {
            size_t at = 0;
            while (at < args->size()) {
                size_t nul = args->find('\0', at);
                if (nul == std::string::npos) {
                    out.arguments.push_back(args->substr(at));
                    break;
                }
                out.arguments.push_back(args->substr(at, nul - at));
                at = nul + 1;
            }
            // A program that rewrote its title leaves NUL padding behind.
            while (!out.arguments.empty() && out.arguments.back().empty()) {
                out.arguments.pop_back();
            }
        }
        if (!gotPath && !args) {
            return std::nullopt;
        }
        return out;
    }

    std::optional<ProcessUsage> usage(int32_t pid) const override {
        std::string dir = proc_ + "/" + std::to_string(pid);
        auto stat = parseStat(dir);
        if (!stat || !stat->userTicks || !stat->systemTicks) {
            return std::nullopt;
        }
        auto status = readSmall(dir + "/status");
        if (!status) {
            return std::nullopt;
        }
        ProcessUsage u;
        unsigned __int128 nanos =
            (unsigned __int128)(*stat->userTicks + *stat->systemTicks) * 1'000'000'000u / ticksPerSecond_;
        u.cpuNanos = uint64_t(nanos);
        // Kernel threads and zombies have no memory lines: they hold nothing of their own.
        u.footprint = (field(*status, "RssAnon:").value_or(0) + field(*status, "VmSwap:").value_or(0)) * 1024;
        return u;
    }

    bool hasResponsibilityQuery() const override { return false; }
    int32_t responsiblePid(int32_t pid) const override { return pid; }
    uint32_t currentUid() const override { return uint32_t(::getuid()); }

private:
    std::optional<StatLine> parseStat(const std::string& dir) const {
        auto text = readSmall(dir + "/stat");
        if (!text) {
            return std::nullopt;
        }
        // The name may hold spaces and parentheses itself; it ends at the last ")".
        auto open = text->find('(');
        auto close = text->rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open) {
            return std::nullopt;
        }
        // After the name: state is field 3, ppid 4, utime 14, stime 15, starttime 22.
        auto rest = splitFields(std::string_view(*text).substr(close + 1));
        auto at = [&](size_t fieldNumber) { return fieldNumber - 3 < rest.size() ? rest[fieldNumber - 3] : ""; };
        StatLine line;
        line.comm = text->substr(open + 1, close - open - 1);
        line.ppid = number<int32_t>(at(4));
        line.userTicks = number<uint64_t>(at(14));
        line.systemTicks = number<uint64_t>(at(15));
        line.startTicks = number<uint64_t>(at(22));
        return line;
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

} // namespace platform
