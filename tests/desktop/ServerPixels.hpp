#pragma once
// Windows as the X server has them, in its own pixels: what the owner sees, whatever the scale
// makes of it in Qt's points.

#include "tests/desktop/Desktop.hpp"

#include <QRect>
#include <QWidget>
#include <cstdio>
#include <cstring>
#include <string>

namespace welmo::test_desktop {

inline std::string geometryText(const QRect& r) {
    return std::to_string(r.width()) + "x" + std::to_string(r.height()) + "+" + std::to_string(r.x()) + "+" +
           std::to_string(r.y());
}

// The window in the X server's pixels, where the server has it; empty where it cannot say.
inline QRect deviceWindow(const Desktop& desktop, const QWidget& window) {
    const std::string info = desktop.run("/usr/bin/xwininfo", {"-id", std::to_string(window.winId())});
    int x = 0, y = 0, width = 0, height = 0;
    auto read = [&](const char* key, int& value) {
        const auto at = info.find(key);
        return at != std::string::npos &&
               std::sscanf(info.c_str() + at + std::strlen(key), "%d", &value) == 1;
    };
    if (!read("Absolute upper-left X:", x) || !read("Absolute upper-left Y:", y) || !read("Width:", width) ||
        !read("Height:", height)) {
        return {};
    }
    return {x, y, width, height};
}

// The window's frame in the X server's pixels: the window where the server has it, widened by the
// frame the window manager says it drew; empty before it is framed.
inline QRect deviceFrame(const Desktop& desktop, const QWidget& window) {
    const QRect client = deviceWindow(desktop, window);
    const std::string extents = desktop.property(window, "_NET_FRAME_EXTENTS");
    int left = 0, right = 0, top = 0, bottom = 0;
    const auto at = extents.find(" = ");
    if (client.isEmpty() || at == std::string::npos ||
        std::sscanf(extents.c_str() + at, " = %d, %d, %d, %d", &left, &right, &top, &bottom) != 4) {
        return {};
    }
    return client.adjusted(-left, -top, right, bottom);
}

// The frame once the window manager has framed the window and it has stopped moving: the same in
// several readings one after another; empty where it never settles.
inline QRect settledFrame(const Desktop& desktop, const QWidget& window) {
    QRect last;
    int same = 0;
    const bool settled = eventually([&] {
        const QRect now = deviceFrame(desktop, window);
        same = !now.isEmpty() && now == last ? same + 1 : 0;
        last = now;
        return same >= 8;
    });
    return settled ? last : QRect();
}

} // namespace welmo::test_desktop
