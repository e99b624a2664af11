#pragma once
// A window's pixels as the X server shows them, read back over a test's own connection.

#include <QImage>
// Last: Xlib's macros (None, Bool, Status, …) would rename names in the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace welmo::test_app {

// Nothing when the window is not shown.
inline QImage grabWindow(Display* d, Window w) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) {
        return {};
    }
    XImage* image = XGetImage(d, w, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
    if (!image) {
        return {};
    }
    QImage out(a.width, a.height, QImage::Format_RGB32);
    for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x < a.width; ++x) {
            out.setPixel(x, y, uint(XGetPixel(image, x, y)) | 0xff000000u);
        }
    }
    XDestroyImage(image);
    return out;
}

} // namespace welmo::test_app
