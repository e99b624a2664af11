#pragma once
// Background work held at a gate, for tests of owners that must wait for their work as they go.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace welmo::test {

// Holds a piece of work until the test lets it go, and tells whether it got to its end. Shared,
// so that work left running by an owner that did not wait still has it.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool open = false;
    bool finished = false;

    // In the work: waits until opened or `until` holds (checked as the test moves on).
    void pass(const std::function<bool()>& until = [] { return false; }) {
        std::unique_lock lock(mutex);
        entered = true;
        changed.notify_all();
        while (!open && !until()) {
            changed.wait_for(lock, std::chrono::milliseconds(5));
        }
    }
    void finish() {
        std::lock_guard lock(mutex);
        finished = true;
        changed.notify_all();
    }
    bool waitEntered() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [this] { return entered; });
    }
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
    bool hasFinished() {
        std::lock_guard lock(mutex);
        return finished;
    }
};

} // namespace welmo::test
