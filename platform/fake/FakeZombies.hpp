#pragma once

#include "platform/Zombies.hpp"

namespace welmo::platform::fake {

// A fixed process list, or an unreadable one when constructed with nothing.
class FakeZombies final : public Zombies {
  public:
    explicit FakeZombies(std::optional<std::vector<KernelProcess>> processes)
        : processes_(std::move(processes)) {}
    std::optional<std::vector<KernelProcess>> kernelProcesses() const override { return processes_; }

  private:
    std::optional<std::vector<KernelProcess>> processes_;
};

} // namespace welmo::platform::fake
