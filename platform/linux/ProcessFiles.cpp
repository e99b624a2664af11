#include "platform/linux/ProcessFiles.hpp"

#include "platform/linux/KernelFiles.hpp"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace welmo::platform::linuxfs {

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

namespace {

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

} // namespace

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

uint64_t fixedLayoutLook() {
    static std::atomic<uint64_t> looks{0};
    return ++looks;
}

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

PidFolder::PidFolder(int proc, int32_t pid) {
    char name[16];
    auto [end, ec] = std::to_chars(name, name + sizeof name - 1, pid);
    *end = '\0';
    fd_ = proc < 0 || ec != std::errc() ? -1 : ::openat(proc, name, O_PATH | O_DIRECTORY | O_CLOEXEC);
}

PidFolder::~PidFolder() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

char* pidFolderName(char (&name)[32], int32_t pid) {
    auto [end, ec] = std::to_chars(name, name + 12, pid);
    *end = '/';
    return end + 1;
}

bool ownPidNamespace(int proc) {
    char self[16];
    ssize_t n = proc < 0 ? -1 : ::readlinkat(proc, "self", self, sizeof self);
    int32_t pid = 0;
    if (n <= 0 || size_t(n) >= sizeof self) {
        return false;
    }
    auto [end, ec] = std::from_chars(self, self + n, pid);
    if (ec != std::errc() || end != self + n || pid != ::getpid()) {
        return false;
    }
    // The number can be this program's pid in the namespace of /proc as well as in its own: its
    // status lists its pid in each namespace from that of /proc down to its own (kernels before
    // 4.1 do not).
    std::string buffer;
    auto status = readSmallAt(proc, "self/status", buffer);
    if (!status) {
        return false;
    }
    const size_t at = status->find("\nNSpid:");
    if (at == std::string_view::npos) {
        return true;
    }
    std::string_view line = status->substr(at + 7);
    line = linuxfs::trim(line.substr(0, line.find('\n')));
    return !line.empty() && line.find_first_of(" \t") == std::string_view::npos;
}

bool showsEveryProcess(int proc) {
    // hidepid keeps from a user the processes it may not look into: pid 1, root's in nearly every
    // namespace, among them. Root and those hidepid exempts see every process either way. (The mount
    // table would say it outright, but reading it costs a start more than the walk it would spare.)
    return proc >= 0 && ::faccessat(proc, "1/stat", R_OK, 0) == 0;
}

namespace {

// The kernel's answer to PIDFD_GET_INFO in its first form (include/uapi/linux/pidfd.h); later
// kernels only add to its end.
struct PidfdInfo {
    uint64_t mask = 0;
    uint64_t cgroupid = 0;
    uint32_t pid = 0;
    uint32_t tgid = 0;
    uint32_t ppid = 0;
    uint32_t ruid = 0;
    uint32_t rgid = 0;
    uint32_t euid = 0;
    uint32_t egid = 0;
    uint32_t suid = 0;
    uint32_t sgid = 0;
    uint32_t fsuid = 0;
    uint32_t fsgid = 0;
    uint32_t spare0 = 0;
};
static_assert(sizeof(PidfdInfo) == 64);
constexpr uint64_t kInfoPid = 1u << 0;
constexpr uint64_t kInfoCreds = 1u << 1;
constexpr unsigned long kGetInfo = _IOWR(0xFF, 11, PidfdInfo);

// Cleared once the kernel shows it has no such query.
std::atomic<bool> gAsked{true};

} // namespace

PidfdLink pidfdLink(int32_t pid) {
#ifdef SYS_pidfd_open
    if (pid <= 0 || !gAsked.load(std::memory_order_relaxed)) {
        return {};
    }
    const int fd = int(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) {
        if (errno == ENOSYS || errno == EPERM || errno == EACCES) {
            // No such call, or a sandbox's filter refuses it: the files answer from here on.
            gAsked.store(false, std::memory_order_relaxed);
        }
        return {errno == ESRCH ? PidfdAnswer::gone : PidfdAnswer::unknown};
    }
    PidfdInfo info;
    info.mask = kInfoPid | kInfoCreds;
    const int r = ::ioctl(fd, kGetInfo, &info);
    const int error = errno;
    ::close(fd);
    if (r != 0) {
        // ESRCH also answers for a process whose parent this namespace does not show: its stat file
        // says what it is.
        if (error == ENOTTY || error == EINVAL || error == EOPNOTSUPP) {
            gAsked.store(false, std::memory_order_relaxed);
        }
        return {};
    }
    if ((info.mask & (kInfoPid | kInfoCreds)) != (kInfoPid | kInfoCreds) || info.tgid != uint32_t(pid)) {
        return {};
    }
    return {PidfdAnswer::known, int32_t(info.ppid), info.euid};
#else
    (void)pid;
    return {};
#endif
}

} // namespace welmo::platform::linuxfs
