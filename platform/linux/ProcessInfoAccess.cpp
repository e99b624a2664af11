/*
 * Keeps one shared ProcessInfo under a mutex, made for Linux on first ask unless setProcessInfo
 * put another in first.
 */
#include "platform/ProcessInfo.hpp"

#include <mutex>

namespace welmo::platform {

namespace {
std::mutex gMutex;
std::shared_ptr<const ProcessInfo> gInfo;
} // namespace

std::shared_ptr<const ProcessInfo> processInfo() {
    std::lock_guard lock(gMutex);
    // After setProcessInfo(nullptr), the next caller makes a fresh one here.
    if (!gInfo) {
        gInfo = makeLinuxProcessInfo();
    }
    return gInfo;
}

void setProcessInfo(std::shared_ptr<const ProcessInfo> info) {
    std::lock_guard lock(gMutex);
    gInfo = std::move(info);
}

} // namespace welmo::platform
