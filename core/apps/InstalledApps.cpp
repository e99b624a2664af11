#include "core/apps/InstalledApps.hpp"

#include <mutex>

namespace welmo::Uninstall {

namespace {
std::mutex gMutex;
InstalledAppsSource gSource;
} // namespace

void setInstalledAppsSource(InstalledAppsSource source) {
    std::lock_guard lock(gMutex);
    gSource = std::move(source);
}

InstalledAppsSource installedAppsSource() {
    std::lock_guard lock(gMutex);
    return gSource;
}

} // namespace welmo::Uninstall
