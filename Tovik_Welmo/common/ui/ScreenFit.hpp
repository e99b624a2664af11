#pragma once
// Every window of the application opens inside the available area of the screen it opens on (the
// screen less the desktop's panels), its window manager's frame included: at its preferred size
// where that fits, else as large as the area lets it, what its content does not show scrolling.
// One rule for every window, whatever the screen, its scale or the desktop's font.

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

class QScreen;
class QWidget;

namespace welmo {

enum class Opening {
    centred, // in the middle of the area
    kept,    // where it stands, moved only as far as the area needs
};

struct Placement {
    QPoint frameTopLeft; // where the frame's top-left corner goes
    QSize size;          // the window's own size, its frame left out
};

// Where a window of `size` (at least `least`) goes within `area` when its frame adds `frame` round
// it: no larger than the area less the frame unless `least` asks for more, and its frame inside the
// area, or at the area's top-left corner where even that cannot be.
Placement placeWithin(QPoint frameTopLeft, QSize size, QSize least, QMargins frame, const QRect& area,
                      Opening how);

// The available area of the screen the window is on, or of the main screen before it has one.
QRect availableArea(const QWidget& window);
// The available area of the screen, in whole points.
QRect availableArea(const QScreen* screen);

// The frame the window manager puts round the window: the window's own once it is framed, else
// the last one seen on a window of the application, else a title bar and borders of the size
// most window managers draw.
QMargins expectedFrame(const QWidget& window);

// The most a window's own size may be on its screen: the available area less the frame.
QSize roomFor(const QWidget& window);

// Sizes and places a top-level window by placeWithin. Once the window manager has framed the
// window (its frame may be larger than expected), the frame is checked again, once.
void openWithin(QWidget& window, Opening how);

// Sizes and places a top-level window so that its frame, taken to be `frame` until the window
// manager has framed it, covers `frameRect` (a part of the available area): a window that belongs
// at one place of the screen. Once framed, it is fitted again to the frame it has, once.
void coverWithin(QWidget& window, const QRect& frameRect, QMargins frame);

// Puts a top-level window at a place of its own given as its geometry, frame left out (a place
// saved from the window), its frame taken to be `frame` until the window manager has framed it:
// exactly there where that frame lies inside the area, else moved and sized by placeWithin.
// Checked again once framed.
void keepWithin(QWidget& window, const QRect& geometry, QMargins frame);

// Grows the window towards `wanted` as far as the area has room, never making it smaller than the
// owner made it, and moves it back within the area where it grew past an edge. It is at least as
// high as its wrapped texts need at the width it has.
void growWithin(QWidget& window, QSize wanted);

} // namespace welmo
