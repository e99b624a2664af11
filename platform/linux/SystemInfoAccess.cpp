/*
 * Keeps one process-wide set of system counters behind a mutex, building the Linux ones on first
 * request unless setSystemInfo has put others in place.
 */
#include "platform/SystemInfo.hpp"

#include <mutex>

namespace welmo::platform {

namespace {
std::mutex gMutex;
std::shared_ptr<const SystemInfo> gInfo;
} // namespace

const SystemInfo& systemInfo() {
    std::lock_guard lock(gMutex);
    if (!gInfo) {
        gInfo = makeLinuxSystemInfo();
    }
    return *gInfo;
}

void setSystemInfo(std::shared_ptr<const SystemInfo> info) {
    std::lock_guard lock(gMutex);
    // Passing null makes the next systemInfo call build the Linux counters afresh.
    gInfo = std::move(info);
}

} // namespace welmo::platform
