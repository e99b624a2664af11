#pragma once
// The status summary that AI tools read, the low-disk warning merged into it, and the one-line
// load text of the menu-bar item.

#include "core/compact/CompactJson.hpp"
#include "core/monitor/WelmoSnapshot.hpp"

#include <functional>
#include <optional>
#include <string>

namespace welmo::Compact {

// How a volume's free space changed over some days, from the free-space history.
struct FreeChange {
    int64_t bytes;     // signed; negative when free space shrank
    welmo::Date since; // the date of the point compared with
};
using FreeChangeLookup = std::function<std::optional<FreeChange>(const std::string& path, int64_t freeBytes,
                                                                 welmo::Date now, double days)>;

// `top` entries of processes and AI tasks; below 1 the process keys are left out. The caller's
// agent is `Session::myAgent`.
Value status(const WelmoSnapshot& s, int top);
Value status(const WelmoSnapshot& s, int top, std::optional<int32_t> agent,
             const FreeChangeLookup& freeChange, welmo::Date now);
// The same with `cut` shortening the process commands (see CompactEntries.hpp).
Value status(const WelmoSnapshot& s, int top, std::optional<int32_t> agent,
             const FreeChangeLookup& freeChange, welmo::Date now,
             std::string (*cut)(const std::string&, size_t));
// jsonText of that status (compact), written without its tree: what a start of the companion tool
// prints.
std::string statusText(const WelmoSnapshot& s, int top, std::optional<int32_t> agent,
                       const FreeChangeLookup& freeChange, welmo::Date now,
                       std::string (*cut)(const std::string&, size_t));
// Characters of a process's command shown.
inline constexpr size_t kCommandCharacters = 160;

// An empty map, or one holding only "disk_low" when the startup volume has under 30 GiB free.
Value diskLow(const WelmoSnapshot& s);
Value diskLow(const WelmoSnapshot& s, const FreeChangeLookup& freeChange, welmo::Date now);

std::string statusLine(const WelmoSnapshot& s);

} // namespace welmo::Compact
