/*
 * Posts desktop notices by sending a Notify call to the freedesktop notification service. The bus
 * comes from the supplied function afresh at each post. A notice is refused when that bus is down,
 * or when the service is neither registered nor activatable. Otherwise the call is sent without
 * waiting for a reply, so true only means the message was queued.
 */
#include "platform/qt/DBusNotifications.hpp"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

namespace welmo::platform {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");

class DBusNotifications final : public Notifications {
  public:
    DBusNotifications(std::string name, std::function<QDBusConnection()> bus)
        : name_(QString::fromStdString(name)), bus_(std::move(bus)) {}

    bool post(const std::string& title, const std::string& body) override {
        QDBusConnection bus = bus_();
        if (!bus.isConnected() || bus.interface() == nullptr) {
            return false;
        }
        auto* iface = bus.interface();
        // A service that is not running yet may still be started by the bus when the call arrives.
        bool running = iface->isServiceRegistered(kService).value();
        if (!running && !iface->activatableServiceNames().value().contains(kService)) {
            return false;
        }
        QDBusMessage call = QDBusMessage::createMethodCall(
            kService, QStringLiteral("/org/freedesktop/Notifications"), kService, QStringLiteral("Notify"));
        // Notify's arguments in order are the application name, replaces id 0 for a new notice, no
        // icon, summary, body, no actions, no hints, and -1 for the server's default expiry.
        call << name_ << uint(0) << QString() << QString::fromStdString(title) << QString::fromStdString(body)
             << QStringList() << QVariantMap() << int(-1);
        return bus.send(call);
    }

  private:
    QString name_;
    std::function<QDBusConnection()> bus_;
};

} // namespace

std::shared_ptr<Notifications> makeDBusNotifications(std::string applicationName,
                                                     std::function<QDBusConnection()> bus) {
    return std::make_shared<DBusNotifications>(std::move(applicationName), std::move(bus));
}

} // namespace welmo::platform
