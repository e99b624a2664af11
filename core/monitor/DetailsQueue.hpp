#pragma once
// A concurrent queue whose threads can be left behind: a query stuck in the kernel holds its
// thread, and the queue starts another one rather than let later work wait behind it.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace welmo {

class DetailsQueue {
public:
    // The process-wide "welmo.process-details" queue; it lives until the process ends.
    static DetailsQueue& shared();

    explicit DetailsQueue(std::string name, int idleSeconds = 30);
    DetailsQueue(const DetailsQueue&) = delete;
    DetailsQueue& operator=(const DetailsQueue&) = delete;

    // Runs the work on an idle thread, or on a new one when none is idle.
    void post(std::function<void()> work);

    int threadCount() const;

private:
    void runWorker();

    std::string name_;
    int idleSeconds_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> work_;
    int idle_ = 0;
    int threads_ = 0;
};

} // namespace welmo
