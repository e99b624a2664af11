#pragma once
// The way back to the main queue for work done on a thread of its own. The object that started the
// work owns it and closes it when it goes: a thread that finishes later then posts nothing, so it
// touches neither that object nor the main queue, which may have gone with it.

#include "core/common/Executor.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace welmo {

class WayBack {
  public:
    explicit WayBack(Executor& mainQueue) : queue_(&mainQueue) {}

    // From any thread: `work` is handed to the main queue; false, and nothing handed, once closed.
    bool post(std::function<void()> work) {
        std::lock_guard lock(mutex_);
        if (!queue_) {
            return false;
        }
        queue_->post(std::move(work));
        return true;
    }
    // On the main queue, by the owner as it goes; waits for a post under way.
    void close() {
        std::lock_guard lock(mutex_);
        queue_ = nullptr;
        open_ = false;
    }
    // Whether the owner is still there; for work that already reached the main queue.
    bool open() const { return open_; }

  private:
    // Recursive: an inline queue runs the work inside post, and that work may post again.
    std::recursive_mutex mutex_;
    Executor* queue_;
    std::atomic<bool> open_{true};
};

// Closes the way when its owner goes.
class WayBackOwner {
  public:
    explicit WayBackOwner(Executor& mainQueue) : way_(std::make_shared<WayBack>(mainQueue)) {}
    ~WayBackOwner() { way_->close(); }
    WayBackOwner(const WayBackOwner&) = delete;
    WayBackOwner& operator=(const WayBackOwner&) = delete;
    const std::shared_ptr<WayBack>& way() const { return way_; }

  private:
    std::shared_ptr<WayBack> way_;
};

} // namespace welmo
