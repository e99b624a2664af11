#pragma once
// What an X tray shows behind its icons: the colours the tray asks them to draw in, where it says,
// and the screen's own pixels. An icon picks its glyph colour from these, so it reads on a light
// and on a dark tray alike, whatever the application's palette says.

#include "platform/Slot.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace welmo::platform {

struct Rgb {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
    bool operator==(const Rgb&) const = default;
};

// The tray's _NET_SYSTEM_TRAY_COLORS: the colour of an icon's glyphs and of its error, warning and
// success marks.
struct TrayColours {
    Rgb foreground;
    Rgb error;
    Rgb warning;
    Rgb success;
    bool operator==(const TrayColours&) const = default;
};

// Pixels of the screen, row by row, with the place they were read from (an area reaching past the
// screen's edge is cut to the screen).
struct ScreenArea {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    std::vector<Rgb> pixels;
};

// Used from the thread of the application's windows only.
class TrayBackground {
  public:
    virtual ~TrayBackground() = default;
    // The colours the tray on the default screen asks for; none where no tray runs or it says none.
    virtual std::optional<TrayColours> trayColours() = 0;
    // The screen's pixels in the area, in device pixels from the screen's top-left corner; none
    // where there is no X display or the area lies off the screen.
    virtual std::optional<ScreenArea> grab(int x, int y, int width, int height) = 0;
    // A count that grows whenever what lies behind the tray's icons may have changed without them
    // moving: another tray took over, the tray changed its colours, moved, or the screen changed.
    // Pixels behind a transparent tray can change with no word to anyone (a new wallpaper), so
    // an unchanged count is no promise about those.
    virtual uint64_t changes() = 0;
};

Slot<TrayBackground>& trayBackgroundSlot();
inline std::shared_ptr<TrayBackground> trayBackground() {
    return trayBackgroundSlot().get();
}

// The X display of $DISPLAY, through libX11 loaded at first use; without one it answers none.
std::shared_ptr<TrayBackground> makeX11TrayBackground();

} // namespace welmo::platform
