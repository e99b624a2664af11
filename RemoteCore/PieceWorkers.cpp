#include "RemoteCore/PieceWorkers.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <semaphore>
#include <thread>
#include <utility>
#include <vector>

namespace welmo {

namespace {

struct Batch {
    const std::function<void(size_t)>* job = nullptr;
    // A submitted job keeps its function here; nobody waits for it.
    std::function<void(size_t)> owned;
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
            if (finished.fetch_add(1) + 1 == count && !owned) {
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
            threads_.emplace_back([this] {
                pthread_setname_np(pthread_self(), "channel.pieces");
                loop();
            });
        }
    }
    ~Workers() {
        size_t sleeping = 0;
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
            sleeping = std::exchange(idle_, 0);
        }
        wake_.release(std::ptrdiff_t(sleeping));
        for (auto& t : threads_) {
            t.join();
        }
    }
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    size_t size() const { return threads_.size(); }

    void run(size_t count, const std::function<void(size_t)>& job) {
        auto batch = std::make_shared<Batch>();
        batch->job = &job;
        batch->count = count;
        size_t woken = 0;
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(batch);
            woken = std::exchange(idle_, 0);
        }
        wake_.release(std::ptrdiff_t(woken));
        batch->work();
        std::unique_lock lock(batch->mutex);
        batch->allDone.wait(lock, [&] { return batch->finished.load() == count; });
    }

    void submit(std::function<void()> job) { submitIf(std::move(job), false); }

    // Queues the job, or with `onlyIfIdle` only when a worker sleeps that no job queued before has
    // woken: a busy pool gets no job that would wait behind others.
    bool submitIf(std::function<void()> job, bool onlyIfIdle) {
        auto batch = std::make_shared<Batch>();
        batch->owned = [job = std::move(job)](size_t) { job(); };
        batch->job = &batch->owned;
        batch->count = 1;
        bool wake = false;
        {
            std::lock_guard lock(mutex_);
            if (onlyIfIdle && idle_ == 0) {
                return false;
            }
            queue_.push_back(std::move(batch));
            wake = idle_ > 0;
            idle_ -= wake ? 1 : 0;
        }
        if (wake) {
            wake_.release();
        }
        return true;
    }

  private:
    void loop() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (queue_.empty() && !stop_) {
                // Woken for a job another worker may have taken meanwhile: look again.
                waitForWork(lock);
                continue;
            }
            if (stop_) {
                return;
            }
            auto batch = queue_.front();
            if (batch->next.load() >= batch->count) {
                // Every piece is taken; the caller waits for the last to finish.
                queue_.pop_front();
                continue;
            }
            if (batch->owned) {
                // A submitted job is this worker's alone.
                queue_.pop_front();
            }
            lock.unlock();
            batch->work();
            lock.lock();
        }
    }

    // A worker that has run dry sleeps at once. Spinning on the clock for the next piece cost more
    // in reading the clock than the wake-up it saved, and took a core from the rest of the machine.
    // It sleeps on a semaphore, not a condition variable: waking one never blocks the waker, where
    // a condition variable's signal can wait for an earlier sleeper to be scheduled, which stalled
    // a channel's loop on a busy machine.
    void waitForWork(std::unique_lock<std::mutex>& lock) {
        ++idle_;
        lock.unlock();
        wake_.acquire();
        lock.lock();
    }

    std::mutex mutex_;
    // One release for each sleeping worker that is to wake.
    std::counting_semaphore<> wake_{0};
    std::deque<std::shared_ptr<Batch>> queue_;
    bool stop_ = false;
    // Workers asleep (or about to sleep) that nothing has woken yet.
    size_t idle_ = 0;
    std::vector<std::thread> threads_;
};

Workers& workers() {
    static Workers shared;
    return shared;
}

} // namespace

void runPieces(size_t count, const std::function<void(size_t)>& job) {
    if (count <= 1) {
        for (size_t i = 0; i < count; ++i) {
            job(i);
        }
        return;
    }
    workers().run(count, job);
}

void submitPiece(std::function<void()> job) {
    workers().submit(std::move(job));
}

bool submitPieceIfIdle(std::function<void()> job) {
    return workers().submitIf(std::move(job), true);
}

size_t pieceWorkerCount() {
    return workers().size();
}

} // namespace welmo
