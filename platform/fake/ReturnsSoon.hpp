#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

namespace welmo::platform::fake {

// Runs `work` on a thread of its own: false when it has not returned within five seconds. It is then
// left where it blocks, as a worker stuck on a pipe would be, so a test can fail instead of hanging.
inline bool returnsSoon(std::function<void()> work) {
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    std::thread([done, work] {
        work();
        done->set_value();
    }).detach();
    return finished.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
}

} // namespace welmo::platform::fake
