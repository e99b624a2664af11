/*
 * Keeps each wake callback under a fresh id until the token returned for it is released.
 */
#pragma once
// Wakes when the test says so.

#include "platform/SleepWake.hpp"

#include <map>

namespace welmo::platform::fake {

class FakeSleepWake final : public SleepWake {
  public:
    std::shared_ptr<void> observeWake(std::function<void()> woke) override {
        int id = next_++;
        observers_[id] = std::move(woke);
        // The deleter captures `this`, so a token must be released before the fake is destroyed.
        return std::shared_ptr<void>(nullptr, [this, id](void*) { observers_.erase(id); });
    }
    void wake() {
        // Loops over a copy, so a callback that releases a token does not disturb the loop.
        auto now = observers_;
        for (auto& [id, woke] : now) {
            woke();
        }
    }
    size_t observers() const { return observers_.size(); }

  private:
    std::map<int, std::function<void()>> observers_;
    int next_ = 0;
};

} // namespace welmo::platform::fake
