/*
 * Puts the Scheduler's three kinds of work onto a boost::asio io_context: post queues work at
 * once, after waits on a one-shot steady_timer, and every returns a handle over a RepeatingTimer.
 * Each pending wait holds a shared_ptr to its timer state, so its handler can still run after the
 * handle is gone. The `stopped` flag is what tells that handler not to call the work.
 */
#include "core/common/Scheduler.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

namespace welmo {

namespace {

class RepeatingTimer final : public Scheduler::Timer {
  public:
    RepeatingTimer(boost::asio::io_context& io, Scheduler::Duration period, std::function<void()> work)
        : state_(std::make_shared<State>(io, period, std::move(work))) {
        arm(state_);
    }
    ~RepeatingTimer() override { cancel(); }
    void cancel() override {
        state_->stopped = true;
        state_->timer.cancel();
    }

  private:
    struct State {
        State(boost::asio::io_context& io, Scheduler::Duration p, std::function<void()> w)
            : timer(io, std::chrono::steady_clock::now()), period(p), work(std::move(w)) {}
        boost::asio::steady_timer timer;
        Scheduler::Duration period;
        std::function<void()> work;
        bool stopped = false;
    };

    // Each tick is counted from the last one, not from when its work ended, so ticks do not drift.
    static void arm(const std::shared_ptr<State>& state) {
        state->timer.expires_at(state->timer.expiry() + state->period);
        state->timer.async_wait([state](const boost::system::error_code& error) {
            if (error || state->stopped) {
                return;
            }
            state->work();
            // The work may cancel its own timer; checking again here keeps it from being armed
            // once more.
            if (!state->stopped) {
                arm(state);
            }
        });
    }

    std::shared_ptr<State> state_;
};

} // namespace

void IoContextScheduler::post(std::function<void()> work) {
    boost::asio::post(io_, std::move(work));
}

void IoContextScheduler::after(Duration delay, std::function<void()> work) {
    // The handler holds the timer it waits on, which keeps that timer alive until it fires or is
    // aborted.
    auto timer = std::make_shared<boost::asio::steady_timer>(io_, delay);
    timer->async_wait([timer, work = std::move(work)](const boost::system::error_code& error) {
        if (!error) {
            work();
        }
    });
}

std::unique_ptr<Scheduler::Timer> IoContextScheduler::every(Duration period, std::function<void()> work) {
    return std::make_unique<RepeatingTimer>(io_, period, std::move(work));
}

} // namespace welmo
