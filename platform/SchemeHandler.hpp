#pragma once
// Which desktop entry the desktop opens addresses of a scheme with ("appstream:" → the software
// centre), as xdg-mime answers it: the mimeapps.list defaults and associations first, then the
// mimeinfo.cache of the applications folders.

#include <string>
#include <string_view>
#include <vector>

namespace welmo::platform {

// The desktop-file ids ("org.gnome.Software.desktop") of the handlers of `scheme`, the owner's
// default first; none when none is registered. An id may name an entry no longer installed: the
// caller takes the first it finds. `configDirs` and `dataDirs` are the XDG folders, most
// important first.
std::vector<std::string> schemeHandlers(std::string_view scheme, const std::vector<std::string>& configDirs,
                                        const std::vector<std::string>& dataDirs);
// The same over this user's XDG folders ($XDG_CONFIG_HOME, $XDG_CONFIG_DIRS, $XDG_DATA_HOME,
// $XDG_DATA_DIRS and their defaults).
std::vector<std::string> schemeHandlers(std::string_view scheme);

} // namespace welmo::platform
