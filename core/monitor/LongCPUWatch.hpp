#pragma once
// Follows every process from sample to sample and reports those that stay busy for minutes.

#include "core/common/Date.hpp"
#include "core/monitor/LongCPUProcess.hpp"
#include "core/monitor/ProcessRecords.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace welmo {

class LongCPUWatch {
  public:
    struct Track {
        welmo::Date since;     // when the busy period began
        welmo::Date lastAbove; // the last sample at 80 % or more
        double cpuSum = 0;     // over the samples at 80 % or more
        int64_t samples = 0;
        bool operator==(const Track&) const = default;
    };

    // One (process key, sample) pair per process of the sample, in the sampler's order. Keys
    // missing from the inputs lose their tracks. Most minutes first; ties keep input order.
    std::vector<LongCPUProcess> update(const std::vector<std::pair<std::string, ProcessSample>>& inputs,
                                       welmo::Date now);

    const std::map<std::string, Track>& tracks() const { return tracks_; }
    // Whether a process's sample can matter to the next update: it is busy, or its process has a
    // track. Any other sample starts nothing and reports nothing, so a caller may leave it out.
    bool follows(const std::string& key, double cpuPercent) const;
    // False when follows() is false for every key of the pid: the caller need not make one.
    bool mayFollow(int32_t pid, double cpuPercent) const;

  private:
    std::map<std::string, Track> tracks_;
    // The pids of the tracked keys, sorted; -1 for a key that is no process key.
    std::vector<int32_t> trackedPids_;
};

} // namespace welmo
