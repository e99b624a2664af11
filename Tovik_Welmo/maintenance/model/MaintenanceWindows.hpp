#pragma once
// The ways into the maintenance windows, for everything that opens one: the menu panel, the
// low-disk panel, the AI request mailboxes and the windows themselves (an advice of the disk-usage
// window opens the cleanup or the uninstall window).

#include "core/disk/CleanupSuggestion.hpp"

#include <optional>
#include <string>

namespace welmo {

class MaintenanceWindows {
  public:
    virtual ~MaintenanceWindows() = default;
    // The cleanup window, on an AI tool's request or on none.
    virtual void openCleanup(const std::optional<CleanupSuggestion>& request = std::nullopt) = 0;
    // The disk-usage window on a volume by its mount path; none keeps the volume it shows.
    virtual void openDiskUsage(const std::optional<std::string>& volumePath = std::nullopt) = 0;
    // The uninstall window with a program chosen, or none; no request, no offer of unfinished
    // removals.
    virtual void openUninstall(const std::optional<std::string>& programPath = std::nullopt) = 0;
};

} // namespace welmo
