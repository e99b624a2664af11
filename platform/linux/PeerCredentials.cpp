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
        if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) {
            return std::nullopt;
        }
        return cred.uid;
    }
};

std::mutex gMutex;
std::shared_ptr<const PeerCredentials> gCredentials;

} // namespace

std::shared_ptr<const PeerCredentials> makeLinuxPeerCredentials() {
    return std::make_shared<LinuxPeerCredentials>();
}

std::shared_ptr<const PeerCredentials> peerCredentials() {
    std::lock_guard lock(gMutex);
    if (!gCredentials) {
        gCredentials = makeLinuxPeerCredentials();
    }
    return gCredentials;
}

void setPeerCredentials(std::shared_ptr<const PeerCredentials> c) {
    std::lock_guard lock(gMutex);
    gCredentials = std::move(c);
}

} // namespace welmo::platform
