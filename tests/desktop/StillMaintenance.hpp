// Cleanup and disk-usage services that never reach the machine: the cleanup window lists nothing,
// and the disk window shows one volume whose scan never ends.
#pragma once

#include "Tovik_Welmo/maintenance/model/CleanupWindow.hpp"
#include "Tovik_Welmo/maintenance/model/DiskUsageWindow.hpp"

namespace welmo::test_desktop {

inline CleanupServices stillCleanup() {
    CleanupServices s;
    s.list = [](bool) { return std::vector<Cleanup::Item>{}; };
    s.userFoldersAllowed = [] { return false; };
    s.setUserFoldersAllowed = [](bool) {};
    s.now = [] { return welmo::Clock::now(); };
    s.background = [](std::function<void()>) {};
    return s;
}

inline DiskUsageServices stillDisk() {
    DiskUsageServices s;
    s.volumes = [] {
        DiskUsage::Volume v;
        v.path = "/";
        v.name = "disk";
        v.totalBytes = int64_t(500) << 30;
        v.freeBytes = int64_t(100) << 30;
        v.isStartup = true;
        v.isInternal = true;
        return std::vector<DiskUsage::Volume>{v};
    };
    s.hasFullDiskAccess = [] { return true; };
    s.userFoldersAllowed = [] { return false; };
    s.home = [] { return std::string("/home/owner"); };
    s.background = [](std::function<void()>) {};
    s.now = [] { return welmo::Clock::now(); };
    return s;
}

} // namespace welmo::test_desktop
