#pragma once
// The desktop session's own programs: the window manager, panels and tray hosts, the compositor,
// the session manager, portals, the X server and the session's buses and sound servers. They are
// the system's part, never an application the owner is asked to quit.

#include <string_view>

namespace welmo::platform {

// `program` is the executable's file name (or the kernel's short name when the path is unknown),
// `arguments` the command line; a file manager counts only while it draws the desktop.
bool isDesktopSessionProgram(std::string_view program, std::string_view arguments);

} // namespace welmo::platform
