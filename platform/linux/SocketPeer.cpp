/*
 * Returns the uid, gid and pid of a Unix socket's peer from SO_PEERCRED, plus its supplementary
 * groups where SO_PEERGROUPS is defined.
 */
#include "platform/SocketPeer.hpp"

#include <cerrno>
#include <sys/socket.h>

namespace welmo::platform {

std::optional<SocketPeer> socketPeer(int socket) {
    ucred cred{};
    socklen_t len = sizeof cred;
    // A result shorter than a ucred is treated as failure.
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) {
        return std::nullopt;
    }
    SocketPeer peer{cred.uid, cred.gid, cred.pid, {}};
#ifdef SO_PEERGROUPS
    std::vector<gid_t> groups(64);
    socklen_t size = socklen_t(groups.size() * sizeof(gid_t));
    int r = ::getsockopt(socket, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &size);
    // ERANGE reports the needed size. One extra slot is added before the single retry.
    if (r != 0 && errno == ERANGE) {
        groups.resize(size / sizeof(gid_t) + 1);
        size = socklen_t(groups.size() * sizeof(gid_t));
        r = ::getsockopt(socket, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &size);
    }
    // If the groups cannot be read, the peer is still returned, with an empty group list.
    if (r == 0) {
        groups.resize(size / sizeof(gid_t));
        peer.groups = std::move(groups);
    }
#endif
    return peer;
}

} // namespace welmo::platform
