#pragma once
// Threads that outlive the call that started them (requests, completions, long operations). Ended
// ones are joined as new ones start; when the group goes, the running ones are asked to stop and
// joined, so none runs on past its owner.

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace welmo {

class ThreadGroup {
  public:
    ThreadGroup() = default;
    ThreadGroup(const ThreadGroup&) = delete;
    ThreadGroup& operator=(const ThreadGroup&) = delete;
    ~ThreadGroup() { joinAll(); }

    // Runs the work on a thread of its own; nothing once the group is joining.
    void start(std::function<void(std::stop_token)> work);
    // Asks every running thread to stop and waits for them; later starts do nothing.
    void joinAll();

  private:
    struct Worker {
        std::jthread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex mutex_;
    std::list<Worker> threads_;
    bool stopping_ = false;
};

} // namespace welmo
