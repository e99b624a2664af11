#pragma once
// A main queue on a clock the test moves: work runs only inside advance(), in time order, each
// piece at the time it was due.

#include "core/common/Scheduler.hpp"

#include <map>
#include <mutex>

namespace welmo::testing_fan {

class FakeScheduler final : public Scheduler {
  public:
    // Background threads post too: the clock is read under the lock.
    void post(std::function<void()> work) override { add(Duration(0), std::move(work)); }
    void after(Duration delay, std::function<void()> work) override { add(delay, std::move(work)); }
    std::unique_ptr<Timer> every(Duration period, std::function<void()> work) override {
        auto timer = std::make_unique<Repeating>(*this, period, std::move(work));
        timer->arm();
        return timer;
    }

    // Runs everything due up to now + span, moving the clock to each piece's time.
    void advance(Duration span) {
        const Duration end = now() + span;
        for (;;) {
            std::function<void()> work;
            {
                std::lock_guard lock(mutex_);
                auto it = queue_.begin();
                if (it == queue_.end() || it->first.first > end) {
                    break;
                }
                now_ = it->first.first;
                work = std::move(it->second);
                queue_.erase(it);
            }
            work();
        }
        std::lock_guard lock(mutex_);
        now_ = end;
    }
    void runReady() { advance(Duration(0)); }
    Duration now() const {
        std::lock_guard lock(mutex_);
        return now_;
    }

  private:
    class Repeating final : public Timer {
      public:
        Repeating(FakeScheduler& s, Duration period, std::function<void()> work)
            : s_(s), period_(period), work_(std::move(work)), alive_(std::make_shared<bool>(true)) {}
        ~Repeating() override { cancel(); }
        void cancel() override { *alive_ = false; }
        void arm() {
            s_.after(period_, [this, alive = alive_] {
                if (*alive) {
                    work_();
                    if (*alive) {
                        arm();
                    }
                }
            });
        }

      private:
        FakeScheduler& s_;
        Duration period_;
        std::function<void()> work_;
        std::shared_ptr<bool> alive_;
    };

    void add(Duration delay, std::function<void()> work) {
        std::lock_guard lock(mutex_);
        queue_.emplace(std::make_pair(now_ + delay, sequence_++), std::move(work));
    }

    mutable std::mutex mutex_;
    Duration now_{0};
    uint64_t sequence_ = 0;
    std::map<std::pair<Duration, uint64_t>, std::function<void()>> queue_;
};

} // namespace welmo::testing_fan
