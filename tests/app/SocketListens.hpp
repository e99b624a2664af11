#pragma once
// Whether a server takes connections on a Unix socket: its socket file appears when it binds,
// before it listens, so a client that goes by the file alone can be refused.

#include "term/client/TermConnection.hpp"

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

} // namespace welmo::test_app
