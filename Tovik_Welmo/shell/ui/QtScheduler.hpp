#pragma once
// The main queue of the application: work posted from any thread, delayed work and repeating timers
// all run in Qt's event loop, on the thread of the context object, while that object lives.

#include "core/common/Scheduler.hpp"

#include <QObject>

namespace welmo {

class QtScheduler final : public Scheduler {
  public:
    explicit QtScheduler(QObject* context) : context_(context) {}
    void post(std::function<void()> work) override;
    void after(Duration delay, std::function<void()> work) override;
    std::unique_ptr<Timer> every(Duration period, std::function<void()> work) override;

  private:
    QObject* context_;
};

} // namespace welmo
