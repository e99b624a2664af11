#pragma once
// The keyboard's way through a drawn window: every control a hand can use (buttons, check boxes,
// fields, lists, pickers) takes the focus from Tab and lies on the window's Tab order.

#include <string>
#include <vector>

class QWidget;

namespace welmo::label {

// One line per control Tab cannot reach: its class, name and text, and why.
std::vector<std::string> unreachableControls(QWidget& root);

} // namespace welmo::label
