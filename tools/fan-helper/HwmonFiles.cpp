#include "HwmonFiles.hpp"

#include "platform/OwnedFd.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace welmo::fanhelper::hwmonfiles {

namespace {

using platform::OwnedFd;

// Without openat2 (kernels before 5.6, or a sandbox that refuses it) the path is resolved first and must lie
// inside the root; only root can change /sys between the two steps.
int openInsideResolved(const std::string& root, const std::string& relative, int flags) {
    char base[PATH_MAX];
    char path[PATH_MAX];
    if (!::realpath(root.c_str(), base) || !::realpath((root + "/" + relative).c_str(), path)) {
        return -1;
    }
    std::string inside = std::string(base) == "/" ? "/" : std::string(base) + "/";
    if (std::string(path).compare(0, inside.size(), inside) != 0) {
        errno = EXDEV;
        return -1;
    }
    return ::open(path, flags | O_NOFOLLOW | O_CLOEXEC);
}

int openBeneath(const std::string& root, const std::string& relative, int flags) {
    if (relative.empty() || relative[0] == '/') {
        errno = EINVAL;
        return -1;
    }
    OwnedFd base(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (base.get() < 0) {
        return -1;
    }
    open_how how{};
    how.flags = uint64_t(flags | O_CLOEXEC);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    // A walk through a link that climbs ("../../devices/…", as /sys has for every fan) is refused
    // with EAGAIN when a rename or mount happens anywhere in the same moment; the kernel asks for
    // another try. Bounded: any local user can keep renaming, and the check below takes over then.
    long fd;
    int tries = 0;
    do {
        fd = ::syscall(SYS_openat2, base.get(), relative.c_str(), &how, sizeof how);
    } while (fd < 0 && (errno == EAGAIN || errno == EINTR) && ++tries < 64);
    // Sandboxes refuse a call they do not know with ENOSYS or, as many container profiles do, EPERM.
    // No rename outside the root changes what the resolve-and-check path opens.
    if (fd < 0 && (errno == ENOSYS || errno == EPERM || errno == EAGAIN)) {
        return openInsideResolved(root, relative, flags);
    }
    return int(fd);
}

} // namespace

std::optional<std::string> read(const std::string& root, const std::string& relative) {
    OwnedFd fd(openBeneath(root, relative, O_RDONLY | O_NONBLOCK));
    if (fd.get() < 0) {
        return std::nullopt;
    }
    char buffer[256];
    ssize_t n;
    do {
        n = ::read(fd.get(), buffer, sizeof buffer);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        return std::nullopt;
    }
    std::string text(buffer, size_t(n));
    text = text.substr(0, text.find('\n'));
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

bool write(const std::string& root, const std::string& relative, const std::string& text) {
    // No O_CREAT: an attribute that does not exist cannot be written. Truncating is nothing to
    // sysfs and keeps a plain file (a test's tree) holding just the value.
    int fd = openBeneath(root, relative, O_WRONLY | O_TRUNC | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    ssize_t n;
    do {
        n = ::write(fd, text.data(), text.size());
    } while (n < 0 && errno == EINTR);
    // sysfs reports a refused value at the write, some drivers only at the close.
    return (::close(fd) == 0) && n == ssize_t(text.size());
}

bool writable(const std::string& root, const std::string& relative) {
    OwnedFd fd(openBeneath(root, relative, O_WRONLY | O_NONBLOCK));
    return fd.get() >= 0;
}

} // namespace welmo::fanhelper::hwmonfiles
