#include "platform/qt/LogindSleepWake.hpp"

#include <QObject>

namespace welmo::platform {

namespace {

// Receives the signal on the thread it was made on: the application's main thread.
class WakeReceiver : public QObject {
    Q_OBJECT
  public:
    explicit WakeReceiver(std::function<void()> woke) : woke_(std::move(woke)) {}

  public slots:
    void prepareForSleep(bool sleeping) {
        if (!sleeping) {
            woke_();
        }
    }

  private:
    std::function<void()> woke_;
};

class LogindSleepWake final : public SleepWake {
  public:
    explicit LogindSleepWake(QDBusConnection bus) : bus_(std::move(bus)) {}

    std::shared_ptr<void> observeWake(std::function<void()> woke) override {
        auto receiver = std::make_shared<WakeReceiver>(std::move(woke));
        bool connected = bus_.connect("org.freedesktop.login1", "/org/freedesktop/login1",
                                      "org.freedesktop.login1.Manager", "PrepareForSleep", receiver.get(),
                                      SLOT(prepareForSleep(bool)));
        if (!connected) {
            // No logind on this bus: wakes go unnoticed, as where there is no such source.
            return nullptr;
        }
        return std::shared_ptr<void>(receiver.get(), [bus = bus_, receiver](void*) mutable {
            bus.disconnect("org.freedesktop.login1", "/org/freedesktop/login1",
                           "org.freedesktop.login1.Manager", "PrepareForSleep", receiver.get(),
                           SLOT(prepareForSleep(bool)));
        });
    }

  private:
    QDBusConnection bus_;
};

} // namespace

std::shared_ptr<SleepWake> makeLogindSleepWake(const QDBusConnection& bus) {
    return std::make_shared<LogindSleepWake>(bus);
}

} // namespace welmo::platform

#include "LogindSleepWake.moc"
