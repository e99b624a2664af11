#pragma once
// The search of the uninstall window's program list: by name only, ignoring case.

#include "core/apps/UninstallRecords.hpp"

#include <string_view>
#include <vector>

namespace welmo::Uninstall {

// The programs whose name holds the query, in their order. The query is first trimmed of spaces
// and tabs (line breaks stay); with nothing left every program is kept. Case is ignored by Unicode
// case folding; paths and bundle identifiers are never searched.
std::vector<App> appsNamed(const std::vector<App>& apps, std::string_view query);

} // namespace welmo::Uninstall
