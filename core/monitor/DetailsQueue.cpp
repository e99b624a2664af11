#include "core/monitor/DetailsQueue.hpp"

#include <pthread.h>
#include <thread>

namespace welmo {

DetailsQueue& DetailsQueue::shared() {
    // Never destroyed: threads stuck in the kernel may still hold it when the process exits.
    static DetailsQueue* queue = new DetailsQueue("welmo.process-details");
    return *queue;
}

DetailsQueue::DetailsQueue(std::string name, int idleSeconds) : name_(std::move(name)), idleSeconds_(idleSeconds) {}

void DetailsQueue::post(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    work_.push_back(std::move(work));
    if (work_.size() <= size_t(idle_)) {
        wake_.notify_one();
        return;
    }
    ++threads_;
    std::thread([this] { runWorker(); }).detach();
}

int DetailsQueue::threadCount() const {
    std::lock_guard lock(mutex_);
    return threads_;
}

void DetailsQueue::runWorker() {
    // Thread names are limited to 15 bytes.
    pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        bool got = wake_.wait_for(lock, std::chrono::seconds(idleSeconds_), [this] { return !work_.empty(); });
        --idle_;
        if (!got) {
            --threads_;
            return;
        }
        auto work = std::move(work_.front());
        work_.pop_front();
        lock.unlock();
        work();
        lock.lock();
    }
}

} // namespace welmo
