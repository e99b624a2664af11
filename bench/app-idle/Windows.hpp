#pragma once
// The application's windows on the benchmark's X server, and a click on one as the owner makes it.

#include "tests/app/XServer.hpp"

#include <optional>
#include <set>
#include <string>
#include <sys/types.h>

namespace welmo::app_idle {

// The windows of `pid` (as its namespace counts) that are mapped, as xdotool finds them; nothing
// when it cannot tell.
std::optional<std::set<std::string>> mappedWindows(const test_app::XServer& x, pid_t pid);

// A click in the middle of a window, as the owner makes it on the tray item.
bool clickOn(const test_app::XServer& x, const std::string& window);

} // namespace welmo::app_idle
