/*
 * Gives the user id of the process at the other end of a connected socket, taken from the kernel's
 * SO_PEERCRED option, and makes that reader the slot's default.
 */
#include "platform/PeerCredentials.hpp"

#include <mutex>
#include <sys/socket.h>

namespace welmo::platform {
namespace {

class LinuxPeerCredentials final : public PeerCredentials {
  public:
    std::optional<uid_t> peerUser(int socket) const override {
        ucred cred{};
        socklen_t len = sizeof cred;
        // A failed call, or a reply not the size of ucred, yields nothing rather than a partly
        // filled uid.
        if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) {
            return std::nullopt;
        }
        return cred.uid;
    }
};

} // namespace

std::shared_ptr<const PeerCredentials> makeLinuxPeerCredentials() {
    return std::make_shared<LinuxPeerCredentials>();
}

Slot<const PeerCredentials>& peerCredentialsSlot() {
    static auto& slot = *new Slot<const PeerCredentials>([] { return makeLinuxPeerCredentials(); });
    return slot;
}

} // namespace welmo::platform
