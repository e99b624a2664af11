#pragma once
// Where work runs. A "queue" of the system is an Executor: inline in tests, an io_context (or a
// strand of one) in the tools, Qt's event loop in the application.

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace welmo {

class Executor {
  public:
    virtual ~Executor() = default;
    virtual void post(std::function<void()> work) = 0;
};

// Runs the work at once on the caller's thread.
class InlineExecutor final : public Executor {
  public:
    void post(std::function<void()> work) override { work(); }
};

// A named serial queue: one thread running its own io_context until the object goes.
class SerialQueue final : public Executor {
  public:
    explicit SerialQueue(std::string name);
    ~SerialQueue() override;
    void post(std::function<void()> work) override { boost::asio::post(io_, std::move(work)); }
    const std::string& name() const { return name_; }
    // Runs `work` on the queue every `interval`, counted from when the queue takes up this call
    // (after what was posted before it), until the queue goes: each run is due an interval after
    // the last was due, and runs missed while the queue was busy are not made up. One timer per
    // queue; a second call replaces the first.
    void every(std::chrono::milliseconds interval, std::function<void()> work);

  private:
    struct Ticker;
    std::string name_;
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
    // Touched only on the queue's thread.
    std::shared_ptr<Ticker> ticker_;
    std::thread thread_;
};

} // namespace welmo
