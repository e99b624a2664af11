#pragma once

#include "platform/Signals.hpp"

#include <csignal>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace welmo::platform::fake {

// Processes that exist only here: each ends on the signals it is given as deadly, and every signal
// sent is recorded in order.
class FakeSignals final : public Signals {
  public:
    struct Process {
        std::set<int> endsOn{SIGTERM, SIGKILL};
        bool permitted = true; // false: signals fail as for another user's process
        bool ended = false;
    };

    void add(int32_t pid); // ends on SIGTERM and SIGKILL
    void add(int32_t pid, Process process);
    // Runs when a process is held, before its identity is checked again.
    void onHold(std::function<void(int32_t pid)> hook);
    std::vector<std::pair<int32_t, int>> sent() const;
    bool ended(int32_t pid) const;

    std::unique_ptr<HeldProcess> hold(int32_t pid) const override;
    bool send(int32_t pid, int signal) const override;
    bool exists(int32_t pid) const override;

  private:
    struct State {
        mutable std::mutex mutex;
        std::map<int32_t, Process> processes;
        std::vector<std::pair<int32_t, int>> sent;
        std::function<void(int32_t)> onHold;
        bool deliver(int32_t pid, int signal);
    };
    class Held;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

} // namespace welmo::platform::fake
