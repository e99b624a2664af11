/*
 * Simulates signal delivery to processes that a test adds. All state sits in one State behind a
 * shared pointer and is guarded by its mutex, so handles from hold() keep that state alive after
 * the fake itself is gone. Both direct sends and handle signals go through deliver, which records
 * the signal and can mark the process ended.
 */
#include "platform/fake/FakeSignals.hpp"

namespace welmo::platform::fake {

bool FakeSignals::State::deliver(int32_t pid, int signal) {
    std::lock_guard lock(mutex);
    auto it = processes.find(pid);
    // Unknown, ended or unpermitted processes fail, and nothing is recorded for them.
    if (it == processes.end() || it->second.ended || !it->second.permitted) {
        return false;
    }
    sent.emplace_back(pid, signal);
    if (it->second.endsOn.count(signal)) {
        it->second.ended = true;
    }
    return true;
}

class FakeSignals::Held final : public HeldProcess {
  public:
    Held(std::shared_ptr<State> state, int32_t pid) : state_(std::move(state)), pid_(pid) {}
    int32_t pid() const override { return pid_; }
    bool signal(int signal) override { return state_->deliver(pid_, signal); }
    bool ended() const override {
        std::lock_guard lock(state_->mutex);
        auto it = state_->processes.find(pid_);
        // A pid that is no longer in the table counts as ended.
        return it == state_->processes.end() || it->second.ended;
    }

  private:
    std::shared_ptr<State> state_;
    int32_t pid_;
};

void FakeSignals::add(int32_t pid) {
    add(pid, Process{});
}

void FakeSignals::add(int32_t pid, Process process) {
    std::lock_guard lock(state_->mutex);
    state_->processes[pid] = process;
}

void FakeSignals::onHold(std::function<void(int32_t pid)> hook) {
    std::lock_guard lock(state_->mutex);
    state_->onHold = std::move(hook);
}

std::vector<std::pair<int32_t, int>> FakeSignals::sent() const {
    std::lock_guard lock(state_->mutex);
    return state_->sent;
}

bool FakeSignals::ended(int32_t pid) const {
    std::lock_guard lock(state_->mutex);
    auto it = state_->processes.find(pid);
    return it == state_->processes.end() || it->second.ended;
}

std::unique_ptr<HeldProcess> FakeSignals::hold(int32_t pid) const {
    std::function<void(int32_t)> hook;
    {
        std::lock_guard lock(state_->mutex);
        auto it = state_->processes.find(pid);
        // Pids below 2 are refused, matching send.
        if (pid < 2 || it == state_->processes.end() || it->second.ended) {
            return nullptr;
        }
        // The hook is copied under the lock and called after it is released, so it may call add or
        // sent without deadlocking.
        hook = state_->onHold;
    }
    if (hook) {
        hook(pid);
    }
    return std::make_unique<Held>(state_, pid);
}

bool FakeSignals::send(int32_t pid, int signal) const {
    return pid >= 2 && state_->deliver(pid, signal);
}

bool FakeSignals::exists(int32_t pid) const {
    std::lock_guard lock(state_->mutex);
    auto it = state_->processes.find(pid);
    // Pid 1 exists here, although hold and send refuse it.
    return pid >= 1 && it != state_->processes.end() && !it->second.ended;
}

} // namespace welmo::platform::fake
