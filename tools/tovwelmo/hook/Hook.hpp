#pragma once
// `tovwelmo hook`, what AI tools' hooks run on every prompt: the one-line load from the status file.
// A library of its own, so that the small program users run as `tovwelmo` answers it without the
// rest of the tool.

#include "core/monitor/WelmoSnapshot.hpp"
#include "tools/common/CommandTable.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace welmo::tovwelmo {

// What the hook reads: the status file while it is fresh, never the process table.
struct HookSources {
    std::function<std::optional<WelmoSnapshot>()> readStatus;
    static HookSources machine();
};
// The line a hook event gets: the one-line status for the session-start and prompt events, when the
// status file is fresh; else nothing. An input that ends with no event (the hook typed by hand) gets
// the line from `hook` itself.
std::optional<std::string> hookAnswer(std::string_view event, const HookSources& sources);
// Reads the event from `in` (until its end, the input limit or half of `limit`; nothing from a
// terminal) and prints the answer, or without an event a line on `io.err` saying there is none;
// returns 0. When the answer is not ready by `limit` (a status read stuck in a file system),
// a timer signal ends the whole process at once with status 0 and nothing printed; the process has
// no other use for SIGALRM.
int hook(int in, const HookSources& sources, const cli::Streams& io, std::chrono::milliseconds limit);
inline constexpr std::chrono::milliseconds kHookLimit{800};

} // namespace welmo::tovwelmo
