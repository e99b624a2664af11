/*
 * Talks to the X server directly through Qt's xcb connection. keepOnEveryDesktop writes the
 * desktop and state properties onto a widget's native window. dockStrips and trayAreas find
 * on-screen strips: topWindowOf walks each window up to the child of the root and converts that
 * window's geometry to Qt coordinates. Each function first checks for the connection and, off X,
 * does nothing or returns an empty list. Replies are fetched synchronously and freed with
 * std::free.
 */
#include "Tovik_Welmo/common/ui/EveryDesktop.hpp"

#include "Tovik_Welmo/common/ui/XcbAtom.hpp"
#include "Tovik_Welmo/tray/ui/DockedIcon.hpp"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QtGui/qguiapplication_platform.h>
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <vector>
#include <xcb/xcb.h>

namespace welmo {

namespace {

xcb_connection_t* xConnection() {
    // Null when there is no GUI application or its platform is not X11.
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 != nullptr ? x11->connection() : nullptr;
}

// The window just below the root that holds `window` (the tray that docked it, or the window
// manager's frame around that tray), in Qt's screen coordinates.
std::optional<QRect> topWindowOf(xcb_connection_t* c, xcb_window_t window) {
    // At most 16 steps up the tree; if the root is not reached by then, the window reached last is
    // measured.
    for (int depth = 0; depth < 16; ++depth) {
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr);
        if (tree == nullptr) {
            return std::nullopt;
        }
        xcb_window_t root = tree->root;
        xcb_window_t parent = tree->parent;
        std::free(tree);
        if (parent == root || parent == XCB_WINDOW_NONE) {
            break;
        }
        window = parent;
    }
    xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
    if (geometry == nullptr) {
        return std::nullopt;
    }
    xcb_translate_coordinates_reply_t* at = xcb_translate_coordinates_reply(
        c, xcb_translate_coordinates(c, window, geometry->root, 0, 0), nullptr);
    std::optional<QRect> area;
    if (at != nullptr) {
        // X counts device pixels; the widgets count Qt's.
        QScreen* screen = QGuiApplication::primaryScreen();
        // One primary-screen ratio serves every window: with ratio 2, a strip at (200, 40) of 100
        // by 24 device pixels becomes (100, 20) of 50 by 12.
        qreal ratio = screen != nullptr ? screen->devicePixelRatio() : 1;
        area = QRect(QPoint(int(at->dst_x / ratio), int(at->dst_y / ratio)),
                     QSize(int(geometry->width / ratio), int(geometry->height / ratio)));
    }
    std::free(at);
    std::free(geometry);
    return area;
}

} // namespace

void keepOnEveryDesktop(QWidget* window, std::initializer_list<const char*> states) {
    xcb_connection_t* c = xConnection();
    if (c == nullptr || window == nullptr) {
        return;
    }
    // winId creates the native window when there is none yet, so the properties are set on the
    // window Qt will map.
    auto id = xcb_window_t(window->winId());
    xcb_atom_t desktop = internAtom(c, "_NET_WM_DESKTOP");
    xcb_atom_t state = internAtom(c, "_NET_WM_STATE");
    std::vector<xcb_atom_t> wanted;
    for (const char* name : states) {
        // Names for which internAtom gives no atom are dropped.
        if (xcb_atom_t atom = internAtom(c, name); atom != XCB_ATOM_NONE) {
            wanted.push_back(atom);
        }
    }
    uint32_t everyDesktop = 0xFFFFFFFF;
    if (desktop != XCB_ATOM_NONE) {
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, desktop, XCB_ATOM_CARDINAL, 32, 1, &everyDesktop);
    }
    // In replace mode the list written here takes the place of any states already on the window;
    // when no name gave an atom, the property is left alone.
    if (state != XCB_ATOM_NONE && !wanted.empty()) {
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, state, XCB_ATOM_ATOM, 32, uint32_t(wanted.size()),
                            wanted.data());
    }
    // Sends the buffered requests to the server at once.
    xcb_flush(c);
}

std::vector<QRect> dockStrips() {
    std::vector<QRect> strips;
    xcb_connection_t* c = xConnection();
    if (c == nullptr) {
        return strips;
    }
    xcb_atom_t clients = internAtom(c, "_NET_CLIENT_LIST");
    xcb_atom_t type = internAtom(c, "_NET_WM_WINDOW_TYPE");
    xcb_atom_t dock = internAtom(c, "_NET_WM_WINDOW_TYPE_DOCK");
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (clients == XCB_ATOM_NONE || type == XCB_ATOM_NONE || dock == XCB_ATOM_NONE || screen == nullptr) {
        return strips;
    }
    // The window manager's list of the windows it manages; a dock (a panel, a tray strip) is one.
    xcb_get_property_reply_t* list = xcb_get_property_reply(
        c, xcb_get_property(c, 0, screen->root, clients, XCB_ATOM_WINDOW, 0, 4096), nullptr);
    if (list == nullptr) {
        return strips;
    }
    const auto* windows = static_cast<const xcb_window_t*>(xcb_get_property_value(list));
    const int count = xcb_get_property_value_length(list) / int(sizeof(xcb_window_t));
    for (int i = 0; i < count; ++i) {
        xcb_get_property_reply_t* kinds = xcb_get_property_reply(
            c, xcb_get_property(c, 0, windows[i], type, XCB_ATOM_ATOM, 0, 32), nullptr);
        bool isDock = false;
        if (kinds != nullptr) {
            const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(kinds));
            const int n = xcb_get_property_value_length(kinds) / int(sizeof(xcb_atom_t));
            isDock = std::find(atoms, atoms + n, dock) != atoms + n;
        }
        std::free(kinds);
        if (!isDock) {
            continue;
        }
        xcb_get_window_attributes_reply_t* attributes =
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, windows[i]), nullptr);
        // Docks that are not viewable, such as a hidden panel, are skipped.
        const bool shown = attributes != nullptr && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(attributes);
        if (!shown) {
            continue;
        }
        if (auto strip = topWindowOf(c, windows[i])) {
            strips.push_back(*strip);
        }
    }
    std::free(list);
    return strips;
}

std::vector<QRect> trayAreas() {
    std::vector<QRect> areas;
    xcb_connection_t* c = xConnection();
    if (c == nullptr) {
        return areas;
    }
    for (uint32_t window : DockedIcon::dockedWindows()) {
        // The strip the tray draws, around the icon.
        if (std::optional<QRect> strip = topWindowOf(c, xcb_window_t(window))) {
            areas.push_back(*strip);
        }
    }
    return areas;
}

} // namespace welmo
