#pragma once
// Every core the bench may use but its terminals do not kept busy by a process that only spins,
// as a machine busy with other work is: what the terminals then cost is what they cost where a
// build or other programs run beside them.

#include "bench/BusyCores.hpp"

#include <sched.h>
#include <string>
#include <vector>

namespace termbench {

class BusyCores {
  public:
    // One spinning process on each core of `allowed` that is not in `spared`.
    BusyCores(const cpu_set_t& allowed, const cpu_set_t& spared) : loops_(pick(allowed, spared)) {}

    // The cores kept busy, as taskset lists them; empty when there are none.
    const std::string& cores() const { return cores_; }

  private:
    std::vector<int> pick(const cpu_set_t& allowed, const cpu_set_t& spared) {
        std::vector<int> out;
        for (int core = 0; core < CPU_SETSIZE; ++core) {
            if (CPU_ISSET(core, &allowed) && !CPU_ISSET(core, &spared)) {
                out.push_back(core);
                cores_ += (cores_.empty() ? "" : ",") + std::to_string(core);
            }
        }
        return out;
    }

    std::string cores_;
    welmo::bench::BusyLoops loops_;
};

} // namespace termbench
