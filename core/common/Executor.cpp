#include "core/common/Executor.hpp"

#include <boost/asio/steady_timer.hpp>
#include <pthread.h>

namespace welmo {

// Each wait holds its ticker: a wait that was due just as it was cancelled still finds it.
struct SerialQueue::Ticker : std::enable_shared_from_this<Ticker> {
    explicit Ticker(boost::asio::io_context& io) : timer(io) {}
    boost::asio::steady_timer timer;
    std::chrono::milliseconds interval{0};
    std::function<void()> work;
    bool stopped = false;

    void arm() {
        timer.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
            if (!error && !self->stopped) {
                self->tick();
            }
        });
    }

    void tick() {
        const auto due = timer.expiry();
        work();
        if (stopped) {
            return;
        }
        // From when this run was due, not from when it ran, so the cadence does not drift; a run
        // that took longer than the interval skips what it overran.
        auto next = due + interval;
        if (const auto now = std::chrono::steady_clock::now(); next <= now) {
            next = now + interval;
        }
        timer.expires_at(next);
        arm();
    }
};

SerialQueue::SerialQueue(std::string name)
    : name_(std::move(name)), guard_(boost::asio::make_work_guard(io_)), thread_([this] {
          // Thread names are limited to 15 bytes.
          pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
          io_.run();
      }) {}

SerialQueue::~SerialQueue() {
    // A waiting timer is work: the thread would never run out of it.
    boost::asio::post(io_, [this] {
        if (ticker_) {
            ticker_->stopped = true;
            ticker_->timer.cancel();
        }
    });
    guard_.reset();
    thread_.join();
}

void SerialQueue::every(std::chrono::milliseconds interval, std::function<void()> work) {
    boost::asio::post(io_, [this, interval, work = std::move(work)]() mutable {
        if (ticker_) {
            ticker_->stopped = true;
            ticker_->timer.cancel();
        }
        ticker_ = std::make_shared<Ticker>(io_);
        ticker_->interval = interval;
        ticker_->work = std::move(work);
        ticker_->timer.expires_after(interval);
        ticker_->arm();
    });
}

} // namespace welmo
