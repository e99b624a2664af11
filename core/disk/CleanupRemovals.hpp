#pragma once
// The removals the cleanup run leaves to their finders: each gives the item's error lines.

#include "core/disk/CleanupItem.hpp"

#include <string>
#include <vector>

namespace welmo::Cleanup::removal {

// "brew cleanup": Homebrew decides what goes, outside the path guard.
std::vector<std::string> brewCleanup();
// One runtime delete command per label.
std::vector<std::string> runtimes(const Item& item);
// Application bundles to the Trash.
std::vector<std::string> appCopies(const Item& item);

} // namespace welmo::Cleanup::removal
