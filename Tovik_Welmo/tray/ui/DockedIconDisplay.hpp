#pragma once
// The X display every docked icon shares: Qt's own connection, the tray protocol's atoms and
// XRender's formats, looked up once, and the plain requests the icons draw with.

#include <QImage>
#include <QPoint>
#include <cstdint>
#include <cstdlib>
#include <memory>
// Last: xcb's headers name things Qt's would otherwise take.
#include <xcb/render.h>
#include <xcb/xcb.h>

namespace welmo::dockedicon {

template <typename T> using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T> Reply<T> reply(T* r) {
    return Reply<T>(r, &std::free);
}

// A request on the icon's window, which the tray or any other client may destroy before the word
// of it arrives; the error it then meets is expected, and dropped.
template <typename Cookie> void quietly(xcb_connection_t* c, Cookie cookie) {
    xcb_discard_reply(c, cookie.sequence);
}

// What every icon of the display shares, looked up once.
struct Display {
    xcb_connection_t* c = nullptr;
    xcb_screen_t* screen = nullptr;
    xcb_atom_t selection = 0;
    xcb_atom_t opcode = 0;
    xcb_atom_t trayVisual = 0;
    xcb_atom_t xembedInfo = 0;
    xcb_atom_t manager = 0;
    xcb_atom_t pid = 0;
    xcb_atom_t netName = 0;
    xcb_atom_t utf8 = 0;
    // XRender's format for pixmaps with alpha, and whether the server has it at all.
    bool render = false;
    xcb_render_pictformat_t argbFormat = 0;
    Reply<xcb_render_query_pict_formats_reply_t> formats{nullptr, &std::free};
};

// The display of Qt's connection, looked up on first use; null without an X connection.
Display* display();
// Drops what was looked up: a later application may connect anew, even at the same address.
void forgetDisplay();

// XRender's format for windows of `visual`.
xcb_render_pictformat_t formatOfVisual(const Display& d, xcb_visualid_t visual);

// The depth of `visual` on the screen; 0 where the screen has no such visual.
uint8_t depthOfVisual(const xcb_screen_t* screen, xcb_visualid_t visual);

// Sends `image` (32 bits a pixel) into `drawable` at `at`, in as many requests as the server's
// largest request needs.
void putImage(xcb_connection_t* c, xcb_drawable_t drawable, xcb_gcontext_t gc, const QImage& image, QPoint at,
              uint8_t depth);

} // namespace welmo::dockedicon
