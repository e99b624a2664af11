#pragma once

#include "platform/TrayBackground.hpp"

#include <functional>

namespace welmo::platform::fake {

// A screen of one colour (or of whatever `paint` says per pixel), with the tray colours a test sets.
// It counts its grabs, so a test sees that the screen was read.
class FakeTrayBackground final : public TrayBackground {
  public:
    std::optional<TrayColours> colours;
    Rgb screen{255, 255, 255};
    std::function<Rgb(int x, int y)> paint;
    bool readable = true; // false: no screen to read, as without an X display
    int grabs = 0;
    uint64_t changed = 0; // a test raises it where an X server would send an event

    std::optional<TrayColours> trayColours() override { return colours; }
    std::optional<ScreenArea> grab(int x, int y, int width, int height) override {
        if (!readable || width <= 0 || height <= 0) {
            return std::nullopt;
        }
        ++grabs;
        ScreenArea area{x, y, width, height, {}};
        for (int row = 0; row < height; ++row) {
            for (int column = 0; column < width; ++column) {
                area.pixels.push_back(paint ? paint(x + column, y + row) : screen);
            }
        }
        return area;
    }
    uint64_t changes() override { return changed; }
};

} // namespace welmo::platform::fake
