#pragma once
// One sample's judgement: the load level with its reasons, advice for AI tools, how much work an
// AI tool may start, heavy programs of the owner, heavy AI tasks and hung processes.

#include "core/monitor/LoadLevel.hpp"
#include "core/monitor/ProcessRecords.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace welmo {

struct Assessment {
    LoadLevel level = LoadLevel::ok;
    std::vector<std::string> reasons;   // English, one per condition, in the order of the checks
    std::vector<std::string> reasonsRu; // the same in Russian
    int64_t recommendedParallelJobs = 0;
    int64_t recommendedBuildThreads = 1;
    std::vector<std::string> advice;         // English, for AI tools
    std::vector<AppGroup> quitCandidates;    // at most 8
    std::vector<ProcessSample> heavyAITasks; // at most 10
    std::vector<std::string> hungProcesses;

    bool operator==(const Assessment&) const = default;
};

WELMO_RECORD(Assessment);

} // namespace welmo
