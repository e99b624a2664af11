#pragma once
// Whether the desktop offers a tray for status items (an X tray, or a status-notifier host), and
// the status-notifier items of the session bus.

#include "platform/StatusNotifier.hpp"

#include <memory>

namespace welmo::platform {

// Needs the Qt application object.
bool trayAvailable();

// Status items on the session bus; needs the Qt application object.
std::shared_ptr<StatusNotifier> makeStatusNotifier();

} // namespace welmo::platform
