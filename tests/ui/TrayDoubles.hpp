#pragma once
// What the tests of the docked icon put on the screen beside it: an icon of one colour and a tray
// of the test's own that offers alpha.

#include "tests/ui/TrayUnderXvfb.hpp"

namespace welmo::test_ui {

// The colour of the middle of `at` on the screen.
inline QColor middleOf(const QRect& at) {
    QImage grab =
        QGuiApplication::primaryScreen()->grabWindow(0, at.x(), at.y(), at.width(), at.height()).toImage();
    return grab.isNull() ? QColor() : grab.pixelColor(grab.width() / 2, grab.height() / 2);
}

inline bool near(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) < 24;
}

// An icon that is all one colour, which the test changes.
struct PlainIcon {
    QColor colour{0, 160, 0};
    // The widest and the tallest it was asked to draw.
    QSize largest;
    DockedIcon icon{[this](QSize size) {
        largest = largest.expandedTo(size);
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(colour);
        return image;
    }};
    bool shows(const QColor& c) {
        QRect at = icon.geometry();
        return icon.isDocked() && !at.isEmpty() && near(middleOf(at), c);
    }
};

// A tray of the test's own, on a connection of its own: it takes the selection from whoever holds
// it, names a visual with alpha where the server has one, and takes in the icons that ask.
class AlphaTray {
  public:
    // A tray that does not keep its icons loses them with its own windows when it goes.
    explicit AlphaTray(const std::string& display, bool keepsIcons = true, int left = 300)
        : keepsIcons_(keepsIcons), c_(xcb_connect(display.c_str(), nullptr)) {
        if (xcb_connection_has_error(c_)) {
            return;
        }
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        root_ = screen->root;
        auto atom = [&](const char* name) {
            auto* r =
                xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, uint16_t(std::strlen(name)), name), nullptr);
            xcb_atom_t a = r ? r->atom : XCB_NONE;
            std::free(r);
            return a;
        };
        selection_ = atom("_NET_SYSTEM_TRAY_S0");
        opcode_ = atom("_NET_SYSTEM_TRAY_OPCODE");
        for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem; xcb_depth_next(&d)) {
            if (d.data->depth == 32 && d.data->visuals_len > 0) {
                alphaVisual = xcb_depth_visuals(d.data)->visual_id;
            }
        }
        window = xcb_generate_id(c_);
        const uint32_t values[] = {0x336699, 1};
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, window, root_, int16_t(left), 0, 200, 30, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(c_, window);
        if (alphaVisual) {
            xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window, atom("_NET_SYSTEM_TRAY_VISUAL"),
                                XCB_ATOM_VISUALID, 32, 1, &alphaVisual);
        }
        manager_ = atom("MANAGER");
        announce();
    }
    ~AlphaTray() { xcb_disconnect(c_); }

    // Takes the selection and says so on the root window.
    void announce() {
        xcb_set_selection_owner(c_, window, selection_, XCB_CURRENT_TIME);
        xcb_client_message_event_t announce{};
        announce.response_type = XCB_CLIENT_MESSAGE;
        announce.format = 32;
        announce.window = root_;
        announce.type = manager_;
        announce.data.data32[0] = XCB_CURRENT_TIME;
        announce.data.data32[1] = selection_;
        announce.data.data32[2] = window;
        xcb_send_event(c_, 0, root_, XCB_EVENT_MASK_STRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&announce));
        xcb_flush(c_);
    }

    // Puts `icon` back on the root window, mapped, as a tray letting go of it carelessly does.
    void letGo(uint32_t icon) {
        xcb_reparent_window(c_, icon, root_, 0, 0);
        xcb_map_window(c_, icon);
        xcb_flush(c_);
    }
    void resize(uint32_t icon, int width, int height) {
        const uint32_t size[] = {uint32_t(width), uint32_t(height)};
        xcb_configure_window(c_, icon, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
        xcb_flush(c_);
    }
    // Takes `icon` in again at the place it has.
    void retake(uint32_t icon) {
        auto* g = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, icon), nullptr);
        if (g) {
            xcb_reparent_window(c_, icon, window, g->x, g->y);
        }
        std::free(g);
        xcb_flush(c_);
    }
    void destroy(uint32_t icon) {
        xcb_destroy_window(c_, icon);
        xcb_flush(c_);
    }
    // Where the server has `window` on the screen.
    QPoint placeOf(uint32_t window) {
        auto* t =
            xcb_translate_coordinates_reply(c_, xcb_translate_coordinates(c_, window, root_, 0, 0), nullptr);
        QPoint at = t ? QPoint(t->dst_x, t->dst_y) : QPoint(-1, -1);
        std::free(t);
        return at;
    }
    bool viewable(uint32_t icon) {
        auto* a = xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, icon), nullptr);
        const bool shown = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(a);
        return shown;
    }

    // Takes in the icons that asked to dock since the last call, side by side.
    void serve() {
        while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
            const auto* m = reinterpret_cast<const xcb_client_message_event_t*>(e);
            if ((e->response_type & 0x7f) == XCB_CLIENT_MESSAGE && m->type == opcode_ &&
                m->data.data32[1] == 0) {
                xcb_window_t icon = m->data.data32[2];
                // Kept when the tray goes, as a tray's icons are.
                if (keepsIcons_) {
                    xcb_change_save_set(c_, XCB_SET_MODE_INSERT, icon);
                }
                xcb_reparent_window(c_, icon, window, int16_t(4 + 26 * docked), 4);
                const uint32_t size[] = {22, 22};
                xcb_configure_window(c_, icon, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
                xcb_map_window(c_, icon);
                ++docked;
            }
            std::free(e);
        }
        xcb_flush(c_);
    }

    // The depth of `icon`'s window and its parent, as the server has them.
    std::pair<int, uint32_t> depthAndParent(uint32_t icon) {
        auto* g = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, icon), nullptr);
        auto* t = xcb_query_tree_reply(c_, xcb_query_tree(c_, icon), nullptr);
        std::pair<int, uint32_t> r{g ? g->depth : 0, t ? t->parent : 0};
        std::free(g);
        std::free(t);
        return r;
    }

    xcb_window_t window = 0;
    xcb_visualid_t alphaVisual = 0;
    int docked = 0;

  private:
    bool keepsIcons_;
    xcb_connection_t* c_;
    xcb_window_t root_ = 0;
    xcb_atom_t selection_ = 0;
    xcb_atom_t opcode_ = 0;
    xcb_atom_t manager_ = 0;
};

} // namespace welmo::test_ui
