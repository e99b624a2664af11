/*
 * Copies of a Cancellation share one State through shared_ptr. cancel sets the flag only once,
 * runs every registered stop callback under the mutex, and wakes each sleeper. watch registers a
 * callback under a fresh id, and the Watch destructor removes it by that id.
 */
#include "core/ai/McpServer.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace welmo::Mcp {

struct Cancellation::State {
    std::mutex mutex;
    std::condition_variable changed;
    bool cancelled = false;
    uint64_t lastWatch = 0;
    std::vector<std::pair<uint64_t, std::function<void()>>> watches;
};

Cancellation::Cancellation() : state_(std::make_shared<State>()) {}

bool Cancellation::cancelled() const {
    std::lock_guard lock(state_->mutex);
    return state_->cancelled;
}

void Cancellation::sleep(double seconds) const {
    constexpr double kLongest = 86400; // keeps the wait's deadline far from overflowing
    std::unique_lock lock(state_->mutex);
    if (seconds > 0) {
        // The predicate wait returns early once cancelled and ignores spurious wakeups.
        state_->changed.wait_for(lock, std::chrono::duration<double>(std::min(seconds, kLongest)),
                                 [&] { return state_->cancelled; });
    }
    if (state_->cancelled) {
        throw Cancelled();
    }
}

void Cancellation::cancel() {
    std::lock_guard lock(state_->mutex);
    if (state_->cancelled) {
        return;
    }
    state_->cancelled = true;
    for (auto& [id, stop] : state_->watches) {
        // Callbacks run while the non-recursive mutex is held, so a stop that calls back into this
        // Cancellation would deadlock.
        stop();
    }
    state_->changed.notify_all();
}

Cancellation::Watch Cancellation::watch(std::function<void()> stop) const {
    std::lock_guard lock(state_->mutex);
    const uint64_t id = ++state_->lastWatch;
    // When already cancelled, stop runs at once and is never stored, so the Watch's destructor
    // later erases nothing.
    if (state_->cancelled) {
        stop();
    } else {
        state_->watches.emplace_back(id, std::move(stop));
    }
    return Watch(state_, id);
}

Cancellation::Watch::~Watch() {
    std::lock_guard lock(state_->mutex);
    auto& watches = state_->watches;
    watches.erase(
        std::remove_if(watches.begin(), watches.end(), [&](const auto& w) { return w.first == id_; }),
        watches.end());
}

} // namespace welmo::Mcp
