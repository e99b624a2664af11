#pragma once
// A main queue with time: work now, work after a delay, and repeating work that stops when its
// handle goes. The application runs it on its event loop, the tools on an io_context, tests on a
// clock they move by hand.

#include "core/common/Executor.hpp"

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <functional>
#include <memory>

namespace welmo {

class Scheduler : public Executor {
  public:
    using Duration = std::chrono::milliseconds;

    // A repeating timer; it stops when this goes or on cancel.
    class Timer {
      public:
        virtual ~Timer() = default;
        virtual void cancel() = 0;
    };

    virtual void after(Duration delay, std::function<void()> work) = 0;
    virtual std::unique_ptr<Timer> every(Duration period, std::function<void()> work) = 0;
};

// On an io_context that someone else runs (one thread, so the work is serial).
class IoContextScheduler final : public Scheduler {
  public:
    explicit IoContextScheduler(boost::asio::io_context& io) : io_(io) {}
    void post(std::function<void()> work) override;
    void after(Duration delay, std::function<void()> work) override;
    std::unique_ptr<Timer> every(Duration period, std::function<void()> work) override;

  private:
    boost::asio::io_context& io_;
};

} // namespace welmo
