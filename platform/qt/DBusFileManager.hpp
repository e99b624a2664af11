#pragma once
// Revealing through the desktop's file manager over D-Bus (org.freedesktop.FileManager1.ShowItems
// on the session bus); where no file manager holds or can be started under that name, or none
// answers in time, the fallback reveals instead. Addresses are opened by the fallback.

#include "platform/FileManager.hpp"

#include <QDBusConnection>
#include <functional>
#include <memory>

namespace welmo::platform {

inline constexpr int kShowItemsTimeoutMs = 5000;

// `bus` is asked for on the first reveal, from the thread with the event loop (the session bus by
// default), so the manager may be made before the application object.
std::shared_ptr<const FileManager> makeDBusFileManager(
    std::shared_ptr<const FileManager> fallback,
    std::function<QDBusConnection()> bus = [] { return QDBusConnection::sessionBus(); });

} // namespace welmo::platform
