/*
 * Runs each piece of work on a thread of a shared ThreadGroup and keeps that thread's stop token
 * in a thread-local, which stopToken reads back.
 */
#include "Tovik_Welmo/maintenance/model/BackgroundThreads.hpp"

#include "core/common/ThreadGroup.hpp"

namespace welmo {

namespace {

// Default-constructed, so off those threads it has no stop state.
thread_local std::stop_token currentStop;

} // namespace

BackgroundThreads::BackgroundThreads() : group_(std::make_shared<ThreadGroup>()) {}

void BackgroundThreads::run(std::function<void()> work) const {
    group_->start([work = std::move(work)](std::stop_token stop) {
        currentStop = stop;
        work();
    });
}

void BackgroundThreads::stop() const {
    group_->joinAll();
}

std::stop_token BackgroundThreads::stopToken() {
    return currentStop;
}

} // namespace welmo
