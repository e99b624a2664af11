#pragma once

#include "platform/PeerCredentials.hpp"

#include <atomic>

namespace welmo::platform::fake {

// Every peer is the given user; a negative value stands for a peer the system cannot name.
class FakePeerCredentials final : public PeerCredentials {
  public:
    explicit FakePeerCredentials(long long uid) : uid_(uid) {}
    std::optional<uid_t> peerUser(int) const override {
        long long uid = uid_.load();
        if (uid < 0) {
            return std::nullopt;
        }
        return uid_t(uid);
    }
    void setUser(long long uid) { uid_ = uid; }

  private:
    std::atomic<long long> uid_;
};

} // namespace welmo::platform::fake
