#pragma once
// A process that has kept a core at 80 % or more for five minutes or longer.

#include "core/monitor/ProcessRecords.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace welmo {

struct LongCPUProcess {
    int32_t pid = 0;
    std::string name;
    ProcessCategory category = ProcessCategory::userApp;
    std::optional<std::string> appName;
    std::optional<int32_t> agentPid;
    bool orphaned = false;
    double averageCPU = 0; // mean of the samples at 80 % or more, cut to one decimal
    int64_t minutes = 0;   // whole minutes since the busy period began

    bool operator==(const LongCPUProcess&) const = default;
};

WELMO_RECORD(LongCPUProcess);

} // namespace welmo
