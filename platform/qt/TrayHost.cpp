/*
 * Answers whether Qt sees a system tray, and makes status items on the session bus.
 */
#include "platform/qt/TrayHost.hpp"

#include "platform/qt/StatusNotifierItem.hpp"

#include <QSystemTrayIcon>

namespace welmo::platform {

bool trayAvailable() {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

std::shared_ptr<StatusNotifier> makeStatusNotifier() {
    return makeDBusStatusNotifier();
}

} // namespace welmo::platform
