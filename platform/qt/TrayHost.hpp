#pragma once
// Whether the desktop offers a tray for status items (an X tray, or a status-notifier host).

namespace welmo::platform {

// Needs the Qt application object.
bool trayAvailable();

} // namespace welmo::platform
