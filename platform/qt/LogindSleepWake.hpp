#pragma once
// Wakes from logind: its PrepareForSleep signal with false, on the system bus (or the bus given).

#include "platform/SleepWake.hpp"

#include <QDBusConnection>
#include <memory>

namespace welmo::platform {

std::shared_ptr<SleepWake> makeLogindSleepWake(const QDBusConnection& bus = QDBusConnection::systemBus());

} // namespace welmo::platform
