/*
 * Keeps each started jthread together with a flag that is set when its work returns. start drops
 * flagged workers, and joinAll takes the whole list under the lock and joins it outside.
 */
#include "core/common/ThreadGroup.hpp"

namespace welmo {

void ThreadGroup::start(std::function<void(std::stop_token)> work) {
    std::lock_guard lock(mutex_);
    if (stopping_) {
        return;
    }
    // Erasing a finished worker joins a thread that has only its return left to do.
    std::erase_if(threads_, [](Worker& w) { return w.done->load(); });
    auto done = std::make_shared<std::atomic<bool>>(false);
    threads_.push_back({std::jthread([work = std::move(work), done](std::stop_token stop) {
                            work(stop);
                            done->store(true);
                        }),
                        done});
}

void ThreadGroup::joinAll() {
    std::list<Worker> running;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        running.swap(threads_);
    }
    // jthread's destructor asks the thread to stop, then joins it.
}

} // namespace welmo
