#pragma once
// A concurrent queue of a bounded number of threads. A query stuck in the kernel holds its thread
// for good, so a thread busy on one item for longer than a normal item takes stops counting toward
// that width and the queue may start another in its place. Threads idle for a while leave.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace welmo {

class DetailsQueue {
  public:
    using Duration = std::chrono::steady_clock::duration;

    // The process-wide "welmo.process-details" queue; it lives until the process ends.
    static DetailsQueue& shared();

    // `width` 0: the default width.
    explicit DetailsQueue(std::string name, int width = 0, Duration idle = std::chrono::seconds(30),
                          Duration stuckAfter = std::chrono::milliseconds(250));
    // Waits for every thread to leave; work still queued runs first.
    ~DetailsQueue();
    DetailsQueue(const DetailsQueue&) = delete;
    DetailsQueue& operator=(const DetailsQueue&) = delete;

    // Runs the work on an idle thread, or on a new one while fewer than the width are busy
    // without being stuck; else it waits for the next free thread, or for one started in place of
    // a thread that gets stuck meanwhile.
    void post(std::function<void()> work);

    int threadCount() const;
    // One thread: see the reason at its definition.
    static int defaultWidth();
    int width() const { return width_; }

  private:
    struct Busy {
        std::chrono::steady_clock::time_point since;
    };
    bool roomForThread(std::chrono::steady_clock::time_point now) const;
    bool startThread();
    bool spawn(void (*body)(DetailsQueue*));
    void runWorker();
    void watch();

    std::string name_;
    int width_;
    Duration idle_;
    Duration stuckAfter_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable gone_;
    std::condition_variable watch_;
    std::deque<std::function<void()>> work_;
    // When each busy thread took its current item, one entry per busy thread.
    std::deque<Busy*> busy_;
    int idleThreads_ = 0;
    // Started and about to take work.
    int startingThreads_ = 0;
    int threads_ = 0;
    bool stopping_ = false;
    // A thread watches while work waits behind busy threads.
    bool watching_ = false;
};

} // namespace welmo
