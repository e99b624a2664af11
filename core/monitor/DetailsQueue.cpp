#include "core/monitor/DetailsQueue.hpp"

#include <algorithm>
#include <memory>
#include <pthread.h>
#include <thread>

namespace welmo {

namespace {

// The work reads small files and names; a small stack keeps a thread's address space small.
constexpr size_t kStackBytes = 256 * 1024;

} // namespace

int DetailsQueue::defaultWidth() {
    // The queries read small /proc files: threads reading side by side mostly contend for the
    // kernel's locks on them, which costs more processor time than it saves in waiting. A stuck
    // query still gets a thread of its own beyond the width.
    return std::clamp(int(std::thread::hardware_concurrency()) / 2, 2, 8);
}

DetailsQueue& DetailsQueue::shared() {
    // Never destroyed: threads stuck in the kernel may still hold it when the process exits.
    static DetailsQueue* queue = new DetailsQueue("welmo.process-details");
    return *queue;
}

DetailsQueue::DetailsQueue(std::string name, int width, Duration idle, Duration stuckAfter)
    : name_(std::move(name)), width_(width > 0 ? width : defaultWidth()), idle_(idle),
      stuckAfter_(stuckAfter) {}

DetailsQueue::~DetailsQueue() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
    gone_.wait(lock, [this] { return threads_ == 0; });
}

void DetailsQueue::post(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    work_.push_back(std::move(work));
    if (work_.size() <= size_t(idleThreads_)) {
        wake_.notify_one();
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    const auto stuck = std::count_if(busy_.begin(), busy_.end(),
                                     [&](const Busy* b) { return now - b->since > stuckAfter_; });
    if (threads_ - int(stuck) < width_) {
        startThread();
    }
}

int DetailsQueue::threadCount() const {
    std::lock_guard lock(mutex_);
    return threads_;
}

void DetailsQueue::startThread() {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kStackBytes);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    auto run = [](void* self) -> void* {
        static_cast<DetailsQueue*>(self)->runWorker();
        return nullptr;
    };
    // Without a new thread the work waits for a free one, or for the next post to try again.
    if (pthread_create(&thread, &attr, run, this) == 0) {
        ++threads_;
    }
    pthread_attr_destroy(&attr);
}

void DetailsQueue::runWorker() {
    // Thread names are limited to 15 bytes.
    pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
    Busy busy;
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idleThreads_;
        bool got = wake_.wait_for(lock, idle_, [this] { return !work_.empty() || stopping_; });
        --idleThreads_;
        if (!got || work_.empty()) {
            break;
        }
        auto work = std::move(work_.front());
        work_.pop_front();
        busy.since = std::chrono::steady_clock::now();
        busy_.push_back(&busy);
        lock.unlock();
        work();
        lock.lock();
        busy_.erase(std::find(busy_.begin(), busy_.end(), &busy));
    }
    --threads_;
    gone_.notify_all();
}

} // namespace welmo
