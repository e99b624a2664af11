#pragma once
// The companion tool's commands; main only picks one.

#include <string>
#include <vector>

namespace tovwelmo {

using Args = std::vector<std::string>;

// "status [--line] [--top N] [--pretty] [--interval S]": the compact status for AI tools.
int status(const Args& args);
extern const char* const kStatusUsage;

} // namespace tovwelmo
