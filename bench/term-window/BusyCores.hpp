#pragma once
// Every core the bench may use but its terminals do not kept busy by a process that only spins,
// as a machine busy with other work is: what the terminals then cost is what they cost where a
// build or other programs run beside them.

#include <sched.h>
#include <string>
#include <sys/types.h>
#include <vector>

namespace termbench {

class BusyCores {
  public:
    // One spinning process on each core of `allowed` that is not in `spared`.
    BusyCores(const cpu_set_t& allowed, const cpu_set_t& spared);
    ~BusyCores();
    BusyCores(const BusyCores&) = delete;
    BusyCores& operator=(const BusyCores&) = delete;

    // The cores kept busy, as taskset lists them; empty when there are none.
    const std::string& cores() const { return cores_; }

  private:
    std::vector<pid_t> spinners_;
    std::string cores_;
};

} // namespace termbench
