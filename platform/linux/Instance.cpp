#include "platform/Instance.hpp"

#include "platform/Folders.hpp"
#include "platform/SocketPeer.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace welmo::platform {

namespace {

using Clock = std::chrono::steady_clock;

std::string systemError(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

struct Opened {
    OwnedFd folder;
    std::string problem;
};

// The folder, opened, when it is the user's own and closed to everyone else; else why not. The
// checks are made on the opened folder, so a link or a folder swapped in after a look by name is
// never taken: in /tmp anyone may have made the folder first.
Opened privateFolder(const std::string& folder) {
    Opened opened;
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        opened.problem = systemError(folder);
        return opened;
    }
    OwnedFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.ok()) {
        opened.problem = errno == ELOOP || errno == ENOTDIR ? folder + " is a link or not a folder; not used"
                                                            : systemError(folder);
        return opened;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        opened.problem = systemError(folder);
        return opened;
    }
    if (st.st_uid != ::getuid()) {
        opened.problem = folder + " belongs to another user; not used";
        return opened;
    }
    if ((st.st_mode & 0777) != 0700) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 0777));
        opened.problem =
            folder + " has mode " + mode + ", not 0700, so others may have put things in it; not used";
        return opened;
    }
    // The socket is bound by name: the name must still lead to the folder checked. Only its owner
    // can move it now, even in /tmp.
    struct stat named {};
    if (::lstat(folder.c_str(), &named) != 0 || named.st_dev != st.st_dev || named.st_ino != st.st_ino) {
        opened.problem = folder + " changed while it was checked; not used";
        return opened;
    }
    opened.folder = std::move(fd);
    return opened;
}

bool socketAddress(const std::string& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

int remaining(Clock::time_point end) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

enum class Handed { notListening, failed, taken };

// One connection to the running instance: the request out, its answer back, all by `end`.
Handed handOnce(const sockaddr_un& address, const std::string& request, Clock::time_point end) {
    OwnedFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.ok() || ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return Handed::notListening;
    }
    // Only a process of the same user is told anything.
    auto peer = socketPeer(fd.get());
    if (!peer || peer->uid != ::getuid()) {
        return Handed::failed;
    }
    size_t sent = 0;
    while (sent < request.size()) {
        ssize_t n = ::send(fd.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += size_t(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return Handed::failed;
        }
        pollfd p{fd.get(), POLLOUT, 0};
        if (::poll(&p, 1, remaining(end)) <= 0) {
            return Handed::failed;
        }
    }
    ::shutdown(fd.get(), SHUT_WR);
    std::string answer;
    char buffer[64];
    while (answer.size() < std::strlen(kInstanceTaken)) {
        pollfd p{fd.get(), POLLIN, 0};
        if (::poll(&p, 1, remaining(end)) <= 0) {
            return Handed::failed;
        }
        ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            break;
        }
        if (n > 0) {
            answer.append(buffer, size_t(n));
        }
    }
    return answer == kInstanceTaken ? Handed::taken : Handed::failed;
}

} // namespace

SingleInstance SingleInstance::claim(const std::string& folder) {
    SingleInstance instance;
    auto opened = privateFolder(folder);
    if (!opened.folder.ok()) {
        instance.problem_ = opened.problem;
        return instance;
    }
    const int dir = opened.folder.get();
    const std::string lockPath = folder + "/instance.lock";
    instance.socketPath_ = folder + "/instance.sock";
    // Close-on-exec: a program the application starts must not hold the lock after it ends.
    OwnedFd lock(::openat(dir, "instance.lock", O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    struct stat st {};
    if (!lock.ok() || ::fstat(lock.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()) {
        instance.problem_ = lock.ok() ? lockPath + " is not a file of this user" : systemError(lockPath);
        return instance;
    }
    int r;
    do {
        r = ::flock(lock.get(), LOCK_EX | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
        if (errno == EWOULDBLOCK) {
            instance.role_ = Role::other;
        } else {
            instance.problem_ = systemError(lockPath);
        }
        return instance;
    }
    sockaddr_un address{};
    if (!socketAddress(instance.socketPath_, address)) {
        instance.problem_ = instance.socketPath_ + ": the path is too long for a socket";
        return instance;
    }
    // The lock is ours, so a socket left there is a crashed instance's.
    ::unlinkat(dir, "instance.sock", 0);
    OwnedFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listener.ok() ||
        ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::fchmodat(dir, "instance.sock", 0600, 0) != 0 || ::listen(listener.get(), 8) != 0) {
        instance.problem_ = systemError(instance.socketPath_);
        return instance;
    }
    instance.role_ = Role::first;
    instance.lock_ = std::move(lock);
    instance.listener_ = std::move(listener);
    return instance;
}

std::optional<OwnedFd> SingleInstance::accept() const {
    while (listener_.ok()) {
        OwnedFd fd(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!fd.ok()) {
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            return std::nullopt;
        }
        auto peer = socketPeer(fd.get());
        if (peer && peer->uid == ::getuid()) {
            return fd;
        }
    }
    return std::nullopt;
}

bool SingleInstance::hand(const std::string& request, std::chrono::milliseconds deadline) const {
    sockaddr_un address{};
    if (role_ != Role::other || !socketAddress(socketPath_, address)) {
        return false;
    }
    const auto end = Clock::now() + deadline;
    // The running instance may have taken the lock a moment ago and not be listening yet; a request
    // it may have read is never sent twice.
    for (;;) {
        Handed handed = handOnce(address, request, end);
        if (handed != Handed::notListening) {
            return handed == Handed::taken;
        }
        if (remaining(end) == 0) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(50, remaining(end))));
    }
}

std::string instanceFolder() {
    if (std::string runtime = folders()->runtime(); !runtime.empty()) {
        return runtime + "/tovik-welmo";
    }
    return "/tmp/tovik-welmo-" + std::to_string(::getuid());
}

} // namespace welmo::platform
