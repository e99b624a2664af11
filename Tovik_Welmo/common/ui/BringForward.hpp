#pragma once
// Every show of one of the application's windows ends the same way, whether the window is new,
// behind another program's window or minimised: the window comes forward with the keyboard, in the
// field the owner types into first. A popup still open then (the menu panel the owner chose the
// window in) would hold the pointer and the keys over it, so it closes first.

class QWidget;

namespace welmo {

// Closes the open popups, brings the window back from the dock if it was minimised, shows it,
// raises it and asks the window manager to give it the keyboard; given a field of the window, the
// keys go there once it has the keyboard, however late the window manager answers, unless the
// window was open and the owner left them elsewhere in it.
void bringForward(QWidget& window, QWidget* field = nullptr);

} // namespace welmo
