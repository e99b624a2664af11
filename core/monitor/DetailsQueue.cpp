#include "core/monitor/DetailsQueue.hpp"

#include <algorithm>
#include <memory>
#include <pthread.h>

namespace welmo {

namespace {

// The work reads small files and names; a small stack keeps a thread's address space small.
constexpr size_t kStackBytes = 256 * 1024;

} // namespace

int DetailsQueue::defaultWidth() {
    // The queries read small /proc files: a second thread reading beside the first mostly contends
    // with it for the kernel's locks on them, which costs more processor time than it saves in
    // waiting (a one-off status call spent a sixth more with four). A stuck query still gets a
    // thread of its own beyond the width.
    return 1;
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
    watch_.notify_all();
    gone_.wait(lock, [this] { return threads_ == 0 && !watching_; });
}

void DetailsQueue::post(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    work_.push_back(std::move(work));
    if (work_.size() <= size_t(idleThreads_ + startingThreads_)) {
        wake_.notify_one();
        return;
    }
    if (!roomForThread(std::chrono::steady_clock::now())) {
        // Every thread is busy: the work waits for one, and a watch starts another in place of
        // one that gets stuck meanwhile.
        if (!watching_) {
            watching_ = spawn([](DetailsQueue* q) { q->watch(); });
        }
        return;
    }
    startThread();
}

bool DetailsQueue::roomForThread(std::chrono::steady_clock::time_point now) const {
    const auto stuck = std::count_if(busy_.begin(), busy_.end(),
                                     [&](const Busy* b) { return now - b->since > stuckAfter_; });
    return threads_ - int(stuck) < width_;
}

void DetailsQueue::watch() {
    std::unique_lock lock(mutex_);
    while (!stopping_ && work_.size() > size_t(idleThreads_ + startingThreads_)) {
        auto now = std::chrono::steady_clock::now();
        if (roomForThread(now) && startThread()) {
            continue;
        }
        // Until the first busy thread would count as stuck (or a while, if none can).
        auto next = now + stuckAfter_;
        for (const Busy* b : busy_) {
            if (now - b->since <= stuckAfter_) {
                next = std::min(next, b->since + stuckAfter_ + std::chrono::milliseconds(1));
            }
        }
        watch_.wait_until(lock, next);
    }
    watching_ = false;
    gone_.notify_all();
}

int DetailsQueue::threadCount() const {
    std::lock_guard lock(mutex_);
    return threads_;
}

bool DetailsQueue::startThread() {
    // Without a new thread the work waits for a free one, or for the next post to try again.
    if (!spawn([](DetailsQueue* q) { q->runWorker(); })) {
        return false;
    }
    ++threads_;
    ++startingThreads_;
    return true;
}

bool DetailsQueue::spawn(void (*body)(DetailsQueue*)) {
    struct Start {
        DetailsQueue* queue;
        void (*body)(DetailsQueue*);
    };
    auto* start = new Start{this, body};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kStackBytes);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    auto run = [](void* argument) -> void* {
        std::unique_ptr<Start> start(static_cast<Start*>(argument));
        start->body(start->queue);
        return nullptr;
    };
    const bool started = pthread_create(&thread, &attr, run, start) == 0;
    pthread_attr_destroy(&attr);
    if (!started) {
        delete start;
    }
    return started;
}

void DetailsQueue::runWorker() {
    // Thread names are limited to 15 bytes.
    pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
    Busy busy;
    std::unique_lock lock(mutex_);
    --startingThreads_;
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
