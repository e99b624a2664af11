#include "platform/qt/TrayHost.hpp"

#include <QSystemTrayIcon>

namespace welmo::platform {

bool trayAvailable() {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

} // namespace welmo::platform
