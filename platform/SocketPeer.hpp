#pragma once
// Who is on the other end of a connected Unix-domain socket, as the kernel recorded it when the
// peer connected or listened.

#include <optional>
#include <sys/types.h>
#include <vector>

namespace welmo::platform {

struct SocketPeer {
    uid_t uid = 0;
    gid_t gid = 0;
    pid_t pid = 0;
    std::vector<gid_t> groups; // the peer's supplementary groups, where the kernel tells them
};

// Nothing when the system cannot tell.
std::optional<SocketPeer> socketPeer(int socket);

} // namespace welmo::platform
