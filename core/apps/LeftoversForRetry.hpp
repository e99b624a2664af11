#pragma once
// What an uninstall could not remove, kept in the store's "uninstall-leftovers.json" between
// launches so it can be offered again.

#include "core/apps/UninstallRecords.hpp"

#include <string>
#include <vector>

namespace welmo::Uninstall {

inline constexpr const char* kLeftoversFile = "uninstall-leftovers.json";

// Keeps all but the "gone" and "refused" ones; with none left the file goes. Silent.
void saveFailures(const std::vector<Failure>& failures);
// The kept failures whose paths still exist, in file order; empty when the file is missing or
// any entry of it is unreadable.
std::vector<Failure> loadFailures();

} // namespace welmo::Uninstall
