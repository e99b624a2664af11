#pragma once
// What callbacks on another thread delivered, and a wait for what the test expects of it.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace welmo::testing_bonjour {

template <class T> class Inbox {
  public:
    void put(T item) {
        {
            std::lock_guard lock(mutex_);
            items_.push_back(std::move(item));
            threads_.push_back(std::this_thread::get_id());
        }
        changed_.notify_all();
    }

    // True once `ready` holds for what arrived, false when it still does not after `limit`.
    bool waitFor(const std::function<bool(const std::vector<T>&)>& ready,
                 std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return ready(items_); });
    }
    bool waitForCount(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        return waitFor([count](const auto& items) { return items.size() >= count; }, limit);
    }

    std::vector<T> items() const {
        std::lock_guard lock(mutex_);
        return items_;
    }
    // The threads the items came from, in order.
    std::vector<std::thread::id> threads() const {
        std::lock_guard lock(mutex_);
        return threads_;
    }
    size_t size() const {
        std::lock_guard lock(mutex_);
        return items_.size();
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<T> items_;
    std::vector<std::thread::id> threads_;
};

} // namespace welmo::testing_bonjour
