#include "term/gateway/RemoteIdentity.hpp"

#include "core/store/WelmoStore.hpp"
#include "platform/Files.hpp"

#include <mutex>

namespace welmo::RemoteIdentity {
namespace {
std::mutex gMutex;
std::optional<std::string> gOverride;
} // namespace

std::optional<std::string> directoryOverride() {
    std::lock_guard lock(gMutex);
    return gOverride;
}

void setDirectoryOverride(std::optional<std::string> directory) {
    std::lock_guard lock(gMutex);
    gOverride = std::move(directory);
}

std::string directory() {
    if (auto d = directoryOverride()) {
        return *d;
    }
    return WelmoStore::path("remote");
}

std::string filePath(const std::string& name) {
    return directory() + "/" + name;
}

bool isEnabled() {
    return platform::pathExists(filePath("enabled"));
}

} // namespace welmo::RemoteIdentity
