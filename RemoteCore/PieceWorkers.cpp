#include "RemoteCore/PieceWorkers.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace welmo {

namespace {

struct Batch {
    const std::function<void(size_t)>* job = nullptr;
    size_t count = 0;
    std::atomic<size_t> next{0};
    std::atomic<size_t> finished{0};
    std::mutex mutex;
    std::condition_variable allDone;

    // Takes pieces until none is left; false when there was none to take.
    bool work() {
        bool took = false;
        for (size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
            took = true;
            (*job)(i);
            if (finished.fetch_add(1) + 1 == count) {
                std::lock_guard lock(mutex);
                allDone.notify_all();
            }
        }
        return took;
    }
};

class Workers {
  public:
    Workers() {
        // Half the cores at most: the two ends of a channel and the system want the rest.
        size_t n = std::clamp<size_t>(std::thread::hardware_concurrency() / 2, 1, 3);
        for (size_t i = 0; i < n; ++i) {
            threads_.emplace_back([this] { loop(); });
        }
    }
    ~Workers() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        for (auto& t : threads_) {
            t.join();
        }
    }
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    void run(size_t count, const std::function<void(size_t)>& job) {
        auto batch = std::make_shared<Batch>();
        batch->job = &job;
        batch->count = count;
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(batch);
        }
        wake_.notify_all();
        batch->work();
        std::unique_lock lock(batch->mutex);
        batch->allDone.wait(lock, [&] { return batch->finished.load() == count; });
    }

  private:
    void loop() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stop_ || !queue_.empty(); });
            if (stop_) {
                return;
            }
            auto batch = queue_.front();
            if (batch->next.load() >= batch->count) {
                // Every piece is taken; the caller waits for the last to finish.
                queue_.pop_front();
                continue;
            }
            lock.unlock();
            batch->work();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<Batch>> queue_;
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

} // namespace

void runPieces(size_t count, const std::function<void(size_t)>& job) {
    if (count <= 1) {
        for (size_t i = 0; i < count; ++i) {
            job(i);
        }
        return;
    }
    static Workers workers;
    workers.run(count, job);
}

} // namespace welmo
