#pragma once
// Buttons a hand on the keyboard can use.

class QAbstractButton;

namespace welmo {

// Tab reaches the button and Return or Enter presses it, as Space does.
void reachableByKeyboard(QAbstractButton* button);

} // namespace welmo
