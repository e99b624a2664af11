#pragma once
// Windows that follow the owner to every desktop (the drop-down terminal, the desktop widget, the
// floating panels), and where the system tray sits on the screen.

#include <QRect>
#include <initializer_list>
#include <vector>

class QWidget;

namespace welmo {

// Asks the X window manager to show the window on every desktop (_NET_WM_DESKTOP 0xFFFFFFFF) with
// the given _NET_WM_STATE atoms (such as "_NET_WM_STATE_STICKY"). Only a window that is not mapped
// can be asked: a hidden window is withdrawn and loses the wish, so it is asked again before every
// showing. Qt adds its own states (above the others) to those set here. Nothing off X.
void keepOnEveryDesktop(QWidget* window, std::initializer_list<const char*> states);

// Where the application's tray items sit, in screen coordinates: on X the whole tray window (the
// strip) that holds each docked item, else the item itself. Empty without items in a tray.
std::vector<QRect> trayAreas();

// The docks on X (panels and tray strips, such as trayer's, which need not reserve their edge of
// the screen), as the window manager lists them, seen from any process, in Qt's screen coordinates;
// none off X.
std::vector<QRect> dockStrips();

} // namespace welmo
