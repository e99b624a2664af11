#pragma once
// `tovwelmo status` answered by the small front while the application's status file is fresh: the
// text the full tool prints, without the full tool's start. Anything else (options it does not
// know for sure, a stale or missing file, a store folder that is not used) is the full tool's.

#include <cstdio>
#include <optional>

namespace welmo::tovwelmo {

// `argv` holds the words after "status". The exit status once the answer is printed to `out`, or
// nothing when the full tool is to answer. Within the full tool's limit, or the process ends with
// its message and status 1; the process has no other use for SIGALRM.
std::optional<int> freshStatus(int argc, char** argv, FILE* out);

} // namespace welmo::tovwelmo
