#pragma once
// Notices through the desktop's notification service (org.freedesktop.Notifications.Notify on the
// session bus). A notice is handed over without waiting for the answer; when the service is neither
// running nor startable on the bus, the notice is refused so that the caller rings the bell.

#include "platform/Notifications.hpp"

#include <QDBusConnection>
#include <functional>
#include <memory>

namespace welmo::platform {

// `bus` is asked for at each notice, from the thread with the event loop.
std::shared_ptr<Notifications> makeDBusNotifications(
    std::string applicationName,
    std::function<QDBusConnection()> bus = [] { return QDBusConnection::sessionBus(); });

} // namespace welmo::platform
