#pragma once
// The desktop's side of the uninstall and updates windows: a program's icon, showing a file in the
// file manager, opening an address and starting a program. Failures are not reported; the windows
// carry on as if the desktop had done nothing.

#include <QIcon>
#include <string>

namespace welmo {

// The icon of the program at `path`: its desktop entry's icon, else the theme's generic program.
QIcon programIcon(const std::string& path);
// Shows the item selected in the file manager (its D-Bus interface), else opens its folder; false
// when the desktop has neither.
bool revealInFileManager(const std::string& path);
// Opens the address with the desktop's handler for its scheme.
void openAddress(const std::string& address);
// Starts the program: a bundle's executable, else what the desktop opens the path with.
void openProgram(const std::string& path);

} // namespace welmo
