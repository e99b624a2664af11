#pragma once
// A floating window of the application (cleanup, uninstall, updates) stays above the application's
// own windows and never above another program's: it is kept on top only while a window of the
// application has the keyboard, so a program the owner turns to comes over it as over any other
// window. A popup (the menu panel, a menu) changes nothing: it holds the keys for a moment over
// whichever window had them.

class QWidget;

namespace welmo {

// From now on the window is on top while a window of the application other than a popup has the
// keyboard and an ordinary window otherwise; its other flags stay as they are.
void floatOverOwnWindows(QWidget& window);

} // namespace welmo
