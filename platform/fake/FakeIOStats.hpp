/*
 * Reports the disk and GPU values the test stored; leaving either unset makes its call return no
 * value.
 */
#pragma once

#include "platform/IOStats.hpp"

namespace welmo::platform::fake {

class FakeIOStats final : public IOStats {
  public:
    std::optional<DiskBytes> disk;
    std::optional<std::vector<int64_t>> gpus;
    std::optional<DiskBytes> diskBytes() override { return disk; }
    std::optional<std::vector<int64_t>> gpuUtilizations() override { return gpus; }
};

} // namespace welmo::platform::fake
