#pragma once

#include "platform/Reaper.hpp"

#include <set>

namespace welmo::platform::fake {

// The reapers are exactly the given pids.
class FakeReaper final : public Reaper {
  public:
    explicit FakeReaper(std::set<int32_t> pids) : pids_(std::move(pids)) {}
    bool isReaper(int32_t pid) const override { return pids_.count(pid) > 0; }

  private:
    std::set<int32_t> pids_;
};

} // namespace welmo::platform::fake
