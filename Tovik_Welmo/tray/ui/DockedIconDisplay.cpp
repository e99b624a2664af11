/*
 * Finds Qt's own X connection and builds, once per connection, the shared Display: the screen
 * named by the environment, the tray protocol's atoms, XRender's 32-bit alpha format and a
 * structure-notify mask on the root window. display() caches the result in a function-local slot
 * and rebuilds it only when Qt's connection pointer changes; forgetDisplay() empties that slot.
 * The visual lookups and putImage then work from that Display or straight from a connection, and
 * putImage splits an image into as many Z-pixmap requests as the server's request limit needs.
 */
#include "Tovik_Welmo/tray/ui/DockedIconDisplay.hpp"

#include <QGuiApplication>
#include <QSysInfo>
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace welmo::dockedicon {

namespace {

// Null without a QGuiApplication or when Qt is not running on X.
xcb_connection_t* connection() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// Holds at most one Display, the one for the connection last seen.
std::optional<Display>& displaySlot() {
    static std::optional<Display> display;
    return display;
}

} // namespace

Display* display() {
    auto& slot = displaySlot();
    xcb_connection_t* c = connection();
    if (!c) {
        return nullptr;
    }
    // The cache is keyed on the connection pointer alone; any other connection is looked up
    // afresh.
    if (slot && slot->c == c) {
        return &*slot;
    }
    Display d;
    d.c = c;
    int screenNumber = 0;
    char* host = nullptr;
    int displayNumber = 0;
    // With no name given, the DISPLAY environment variable is parsed; where it cannot be, screen 0
    // is used.
    if (xcb_parse_display(nullptr, &host, &displayNumber, &screenNumber) == 0) {
        screenNumber = 0;
    }
    std::free(host);
    auto roots = xcb_setup_roots_iterator(xcb_get_setup(c));
    // A screen number past the server's screens falls back to the first: asking for screen 2 of a
    // one-screen server ends with rem at 0 and screen 0.
    for (int i = 0; roots.rem && i < screenNumber; ++i) {
        xcb_screen_next(&roots);
    }
    if (!roots.rem) {
        roots = xcb_setup_roots_iterator(xcb_get_setup(c));
        screenNumber = 0;
    }
    d.screen = roots.data;
    // Kept in the same order as the atoms just below, which each reply is written into; on screen
    // 0 the selection is "_NET_SYSTEM_TRAY_S0".
    const std::string names[] = {"_NET_SYSTEM_TRAY_S" + std::to_string(screenNumber),
                                 "_NET_SYSTEM_TRAY_OPCODE",
                                 "_NET_SYSTEM_TRAY_VISUAL",
                                 "_XEMBED_INFO",
                                 "MANAGER",
                                 "_NET_WM_PID",
                                 "_NET_WM_NAME",
                                 "UTF8_STRING"};
    xcb_atom_t* atoms[] = {&d.selection, &d.opcode, &d.trayVisual, &d.xembedInfo,
                           &d.manager,   &d.pid,    &d.netName,    &d.utf8};
    // Every request goes out before any reply is read, so the eight lookups cost one round trip.
    xcb_intern_atom_cookie_t cookies[std::size(names)];
    for (size_t i = 0; i < std::size(names); ++i) {
        cookies[i] = xcb_intern_atom(c, 0, uint16_t(names[i].size()), names[i].c_str());
    }
    for (size_t i = 0; i < std::size(names); ++i) {
        // An atom whose lookup fails stays 0.
        if (auto r = reply(xcb_intern_atom_reply(c, cookies[i], nullptr))) {
            *atoms[i] = r->atom;
        }
    }
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_render_id);
    if (ext && ext->present) {
        d.formats = reply(xcb_render_query_pict_formats_reply(c, xcb_render_query_pict_formats(c), nullptr));
        if (d.formats) {
            for (auto it = xcb_render_query_pict_formats_formats_iterator(d.formats.get()); it.rem;
                 xcb_render_pictforminfo_next(&it)) {
                const auto& f = *it.data;
                // A direct format with alpha in the top byte and red, green and blue below it, the
                // layout of a QImage ARGB32 pixel in one 32-bit word; where several match, the
                // last wins.
                if (f.type == XCB_RENDER_PICT_TYPE_DIRECT && f.depth == 32 && f.direct.alpha_mask == 0xff &&
                    f.direct.alpha_shift == 24 && f.direct.red_shift == 16 && f.direct.green_shift == 8 &&
                    f.direct.blue_shift == 0) {
                    d.argbFormat = f.id;
                }
            }
            d.render = d.argbFormat != 0;
        }
    }
    // The tray announces itself on the root window to those listening for its structure; Qt
    // listens, and its mask is kept as it is.
    if (auto attributes = reply(
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, d.screen->root), nullptr))) {
        // The bit is only added to the mask the connection already has, and the request is sent
        // only when the bit was missing.
        uint32_t mask = attributes->your_event_mask | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        if (mask != attributes->your_event_mask) {
            xcb_change_window_attributes(c, d.screen->root, XCB_CW_EVENT_MASK, &mask);
        }
    }
    // Replacing an earlier Display frees its formats reply with it.
    slot = std::move(d);
    return &*slot;
}

void forgetDisplay() {
    displaySlot().reset();
}

xcb_render_pictformat_t formatOfVisual(const Display& d, xcb_visualid_t visual) {
    // 0 where XRender is absent or lists no format for the visual.
    if (!d.formats) {
        return 0;
    }
    for (auto s = xcb_render_query_pict_formats_screens_iterator(d.formats.get()); s.rem;
         xcb_render_pictscreen_next(&s)) {
        for (auto depth = xcb_render_pictscreen_depths_iterator(s.data); depth.rem;
             xcb_render_pictdepth_next(&depth)) {
            for (auto v = xcb_render_pictdepth_visuals_iterator(depth.data); v.rem;
                 xcb_render_pictvisual_next(&v)) {
                if (v.data->visual == visual) {
                    return v.data->format;
                }
            }
        }
    }
    return 0;
}

uint8_t depthOfVisual(const xcb_screen_t* screen, xcb_visualid_t visual) {
    for (auto depth = xcb_screen_allowed_depths_iterator(screen); depth.rem; xcb_depth_next(&depth)) {
        for (auto v = xcb_depth_visuals_iterator(depth.data); v.rem; xcb_visualtype_next(&v)) {
            if (v.data->visual_id == visual) {
                return depth.data->depth;
            }
        }
    }
    return 0;
}

void putImage(xcb_connection_t* c, xcb_drawable_t drawable, xcb_gcontext_t gc, const QImage& image, QPoint at,
              uint8_t depth) {
    if (image.isNull()) {
        return;
    }
    const auto* setup = xcb_get_setup(c);
    // The pixels are reversed only when the server's byte order differs from the host's.
    const bool swap = (setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST) !=
                      (QSysInfo::ByteOrder == QSysInfo::LittleEndian);
    const int stride = image.width() * 4;
    // The request limit counts 4-byte units: 65535 of them leave 262140 bytes, less the 24-byte
    // header, so a 22-pixel row of 88 bytes fits 2978 rows a request.
    const size_t largest = size_t(xcb_get_maximum_request_length(c)) * 4 - sizeof(xcb_put_image_request_t);
    // At least one row goes in each request, even where a single row exceeds the limit.
    const int rowsPerPut = std::max(1, int(largest / size_t(stride)));
    std::vector<uint32_t> rows;
    for (int y = 0; y < image.height(); y += rowsPerPut) {
        const int n = std::min(rowsPerPut, image.height() - y);
        rows.resize(size_t(image.width()) * size_t(n));
        for (int r = 0; r < n; ++r) {
            std::memcpy(rows.data() + size_t(r) * size_t(image.width()), image.constScanLine(y + r),
                        size_t(stride));
        }
        if (swap) {
            for (auto& p : rows) {
                p = __builtin_bswap32(p);
            }
        }
        // Each band lands `y` rows below `at`; an error from a window already gone is dropped.
        quietly(c, xcb_put_image_checked(c, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, gc, uint16_t(image.width()),
                                         uint16_t(n), int16_t(at.x()), int16_t(at.y() + y), 0, depth,
                                         uint32_t(rows.size() * 4),
                                         reinterpret_cast<const uint8_t*>(rows.data())));
    }
}

} // namespace welmo::dockedicon
