#pragma once
// Whether a server takes connections on a Unix socket: its socket file appears when it binds,
// before it listens, so a client that goes by the file alone can be refused. And who it is.

#include "term/client/TermConnection.hpp"

#include <optional>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace welmo::test_app {

inline bool socketListens(const std::string& path) {
    auto address = makeUnixSocketAddress(path);
    int fd = address ? ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1;
    if (fd < 0) {
        return false;
    }
    bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0;
    ::close(fd);
    return ok;
}

// The pid of whoever listens on a socket path; none when nothing does.
inline std::optional<pid_t> listenerPid(const std::string& path) {
    auto address = makeUnixSocketAddress(path);
    int fd = address ? ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1;
    if (fd < 0) {
        return std::nullopt;
    }
    std::optional<pid_t> pid;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0) {
        ucred cred{};
        socklen_t size = sizeof cred;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) == 0) {
            pid = cred.pid;
        }
    }
    ::close(fd);
    return pid;
}

} // namespace welmo::test_app
