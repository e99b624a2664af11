#pragma once
// Who is on the other end of a connected Unix-domain socket.

#include "platform/Slot.hpp"

#include <memory>
#include <optional>
#include <sys/types.h>

namespace welmo::platform {

class PeerCredentials {
  public:
    virtual ~PeerCredentials() = default;
    // The peer's effective user id when it connected or listened; nothing when the system cannot tell.
    virtual std::optional<uid_t> peerUser(int socket) const = 0;
};

// The process-wide instance: the Linux one (SO_PEERCRED) unless a test put another in the slot.
Slot<const PeerCredentials>& peerCredentialsSlot();
inline std::shared_ptr<const PeerCredentials> peerCredentials() {
    return peerCredentialsSlot().get();
}

std::shared_ptr<const PeerCredentials> makeLinuxPeerCredentials();

} // namespace welmo::platform
