/*
 * Keeps the installed-program listing behind a replaceable source guarded by a mutex, and forwards
 * moving to the Trash to the platform remover.
 */
#include "core/apps/InstalledApps.hpp"

#include "platform/Remover.hpp"

#include <mutex>

namespace welmo::Uninstall {

namespace {
std::mutex gMutex;
InstalledAppsSource gSource;
} // namespace

std::vector<App> installedApps(bool measureSizes, const std::string& home,
                               const std::vector<std::string>& folders, double sizeLimit) {
    InstalledAppsSource source;
    {
        std::lock_guard lock(gMutex);
        // Copied under the lock and called outside it, so replacing the source never waits on a
        // listing; with none set the list is empty.
        source = gSource;
    }
    return source ? source(measureSizes, home, folders, sizeLimit) : std::vector<App>{};
}

void setInstalledAppsSource(InstalledAppsSource source) {
    std::lock_guard lock(gMutex);
    gSource = std::move(source);
}

std::optional<std::string> moveToTrash(const std::string& path) {
    return platform::remover()->moveToTrash(path);
}

} // namespace welmo::Uninstall
