#pragma once
// A drawn window (a part drawn inside its window is left to the window) on the screen it opens on: its least
// size fits the screen's room (the available area less a window manager's title bar), and made that small,
// every button of it lies in the window or in a scroll area that brings it in.

#include <string>
#include <vector>

class QWidget;

namespace welmo::label {

// One line per fault: the least size that is larger than the room, or a button that lies outside
// the window at the size the room allows.
std::vector<std::string> unfitParts(QWidget& root);

} // namespace welmo::label
