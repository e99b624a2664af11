/*
 * Stands in for the running-application service in tests. The programs, the signals sent and the
 * mutex all live in one shared State, and every Held handle also owns that State, so a handle
 * keeps working after the FakeApps is gone. find and pidsInside see only programs that have not
 * ended, are the owner's and run from the bundle. A handle's terminate and forceTerminate change
 * the same map that ended reads.
 */
#pragma once

#include "platform/Apps.hpp"

#include <csignal>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace welmo::platform::fake {

// Programs that exist only here, each a pid with its executable and whether it is the owner's. A
// program ends on the signals it is given as deadly; every signal sent is recorded in order.
class FakeApps final : public Apps {
  public:
    struct Program {
        std::string executable;
        bool own = true;
        bool endsOnTerminate = true;
        bool ended = false;
    };

    // Replaces any program already under this pid, including one that had ended.
    void add(int32_t pid, Program program) {
        std::lock_guard lock(state_->mutex);
        state_->programs[pid] = std::move(program);
    }
    std::vector<std::pair<int32_t, int>> sent() const {
        std::lock_guard lock(state_->mutex);
        return state_->sent;
    }
    // A pid never added counts as ended, as does one a signal ended.
    bool ended(int32_t pid) const {
        std::lock_guard lock(state_->mutex);
        auto it = state_->programs.find(pid);
        return it == state_->programs.end() || it->second.ended;
    }

    std::unique_ptr<RunningApp> find(int32_t pid, const std::string& bundlePath) const override {
        std::lock_guard lock(state_->mutex);
        auto it = state_->programs.find(pid);
        if (it == state_->programs.end() || it->second.ended || !it->second.own ||
            !runsFrom(it->second.executable, bundlePath)) {
            return nullptr;
        }
        return std::make_unique<Held>(state_, pid);
    }
    std::vector<int32_t> pidsInside(const std::string& bundlePath) const override {
        std::lock_guard lock(state_->mutex);
        std::vector<int32_t> pids;
        for (const auto& [pid, p] : state_->programs) {
            if (!p.ended && p.own && runsFrom(p.executable, bundlePath)) {
                pids.push_back(pid);
            }
        }
        return pids;
    }

  private:
    struct State {
        std::mutex mutex;
        std::map<int32_t, Program> programs;
        std::vector<std::pair<int32_t, int>> sent;
    };
    class Held final : public RunningApp {
      public:
        Held(std::shared_ptr<State> state, int32_t pid) : state_(std::move(state)), pid_(pid) {}
        int32_t pid() const override { return pid_; }
        bool terminate() override { return deliver(SIGTERM); }
        bool forceTerminate() override { return deliver(SIGKILL); }

      private:
        // Once the program has ended, this records nothing and returns false. SIGKILL always ends
        // it, SIGTERM only when endsOnTerminate is set. With endsOnTerminate false, terminate
        // returns true and logs (pid, SIGTERM), but the program is still found until
        // forceTerminate.
        bool deliver(int signal) {
            std::lock_guard lock(state_->mutex);
            auto& p = state_->programs[pid_];
            if (p.ended) {
                return false;
            }
            state_->sent.emplace_back(pid_, signal);
            if (signal == SIGKILL || p.endsOnTerminate) {
                p.ended = true;
            }
            return true;
        }
        std::shared_ptr<State> state_;
        int32_t pid_;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

} // namespace welmo::platform::fake
