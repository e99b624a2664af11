#pragma once
// Status items over D-Bus: each item is an org.kde.StatusNotifierItem on a connection of its own
// (so that every item has its own bus name, which every host understands), with its menu over
// DBusMenu at "/MenuBar", registered with the org.kde.StatusNotifierWatcher whenever one runs.

#include "platform/StatusNotifier.hpp"

#include <QString>
#include <memory>

namespace welmo::platform {

// Items on the session bus, or on the bus at `address` (a private bus in tests). Needs the Qt
// application object.
std::shared_ptr<StatusNotifier> makeDBusStatusNotifier(const QString& address = {});

} // namespace welmo::platform
