#include "Tovik_Welmo/shell/ui/QtScheduler.hpp"

#include <QPointer>
#include <QTimer>

namespace welmo {

namespace {

class QtRepeatingTimer final : public Scheduler::Timer {
  public:
    QtRepeatingTimer(QObject* context, Scheduler::Duration period, std::function<void()> work)
        : timer_(new QTimer(context)) {
        QObject::connect(timer_, &QTimer::timeout, timer_, std::move(work));
        timer_->start(period);
    }
    // The handle may go on another thread; the timer is deleted on its own.
    ~QtRepeatingTimer() override {
        cancel();
        if (timer_) {
            timer_->deleteLater();
        }
    }
    void cancel() override {
        if (timer_) {
            QMetaObject::invokeMethod(
                timer_, [t = timer_] { t->stop(); }, Qt::AutoConnection);
        }
    }

  private:
    QPointer<QTimer> timer_;
};

} // namespace

void QtScheduler::post(std::function<void()> work) {
    QMetaObject::invokeMethod(
        context_, [work = std::move(work)] { work(); }, Qt::QueuedConnection);
}

void QtScheduler::after(Duration delay, std::function<void()> work) {
    // From any thread: the single shot is set up on the context's thread.
    post([context = context_, delay, work = std::move(work)]() mutable {
        QTimer::singleShot(delay, context, std::move(work));
    });
}

std::unique_ptr<Scheduler::Timer> QtScheduler::every(Duration period, std::function<void()> work) {
    return std::make_unique<QtRepeatingTimer>(context_, period, std::move(work));
}

} // namespace welmo
