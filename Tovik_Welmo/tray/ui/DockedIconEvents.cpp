#include "Tovik_Welmo/tray/ui/DockedIconEvents.hpp"

#include "Tovik_Welmo/tray/ui/DockedIcon.hpp"

#include <QGuiApplication>
#include <QToolTip>
#include <vector>
// Last: xcb's headers name things Qt's would otherwise take.
#include "Tovik_Welmo/tray/ui/DockedIconDisplay.hpp"

namespace welmo {

using namespace dockedicon;

bool DockedIconEvents::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
    if (type != "xcb_generic_event_t") {
        return false;
    }
    bool taken = false;
    const std::vector<DockedIcon*> now(all().begin(), all().end());
    for (DockedIcon* icon : now) {
        // An icon's click may end another icon.
        if (all().count(icon)) {
            taken = icon->handle(message) || taken;
        }
    }
    return taken;
}

void DockedIconEvents::watch(DockedIcon* icon) {
    if (all().empty() && qGuiApp) {
        qGuiApp->installNativeEventFilter(&instance());
    }
    all().insert(icon);
}

void DockedIconEvents::forget(DockedIcon* icon) {
    all().erase(icon);
    if (all().empty()) {
        if (qGuiApp) {
            qGuiApp->removeNativeEventFilter(&instance());
        }
        forgetDisplay();
    }
}

std::set<DockedIcon*>& DockedIconEvents::all() {
    static std::set<DockedIcon*> icons;
    return icons;
}

DockedIconEvents& DockedIconEvents::instance() {
    static DockedIconEvents events;
    return events;
}

bool DockedIcon::handle(const void* message) {
    Display* d = display();
    if (!d) {
        return false;
    }
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // Only the server says where the window is, how large, and whether it or the tray is gone; any
    // client may send made-up events of those kinds (and trays send configure events of their own,
    // after the real ones).
    const bool madeUp = (event->response_type & 0x80) != 0;
    switch (event->response_type & 0x7f) {
    case XCB_CLIENT_MESSAGE: {
        const auto* m = static_cast<const xcb_client_message_event_t*>(message);
        if (m->type == d->manager && m->data.data32[1] == d->selection && shown_) {
            // A tray came, or another took over; any client may say so, the selection's owner is
            // asked.
            auto owner = reply(
                xcb_get_selection_owner_reply(d->c, xcb_get_selection_owner(d->c, d->selection), nullptr));
            if (!window_ || released_ || !owner || owner->owner != manager_) {
                undock();
                dock();
            }
            return false;
        }
        return window_ && m->window == window_;
    }
    case XCB_DESTROY_NOTIFY: {
        const auto* e = static_cast<const xcb_destroy_notify_event_t*>(message);
        if (!madeUp && manager_ && e->window == manager_) {
            // The tray went: the icon waits for the next.
            undock();
            dock();
            return false;
        }
        if (!window_ || e->window != window_) {
            return false;
        }
        if (!madeUp) {
            windowLost();
        }
        return true;
    }
    case XCB_REPARENT_NOTIFY: {
        const auto* e = static_cast<const xcb_reparent_notify_event_t*>(message);
        if (!window_ || e->window != window_) {
            return false;
        }
        if (madeUp) {
            return true;
        }
        docked_ = e->parent != d->screen->root;
        if (docked_) {
            redocked_ = false;
        } else {
            // The tray let go of the icon: off the screen until a tray takes it again.
            released_ = true;
            quietly(d->c, xcb_unmap_window_checked(d->c, window_));
            xcb_flush(d->c);
        }
        ++moves_;
        return true;
    }
    case XCB_CONFIGURE_NOTIFY: {
        const auto* e = static_cast<const xcb_configure_notify_event_t*>(message);
        if (!window_ || e->window != window_) {
            return false;
        }
        if (madeUp) {
            return true;
        }
        ++moves_;
        const QSize size(e->width, e->height);
        if (size != size_) {
            size_ = size;
            paint();
        }
        return true;
    }
    case XCB_EXPOSE: {
        const auto* e = static_cast<const xcb_expose_event_t*>(message);
        if (!window_ || e->window != window_) {
            return false;
        }
        if (e->count == 0 && !madeUp) {
            paint();
        }
        return true;
    }
    case XCB_MAP_NOTIFY: {
        if (!window_ || static_cast<const xcb_map_notify_event_t*>(message)->window != window_) {
            return false;
        }
        if (released_ && !madeUp) {
            quietly(d->c, xcb_unmap_window_checked(d->c, window_));
            xcb_flush(d->c);
        }
        return true;
    }
    case XCB_UNMAP_NOTIFY:
        return window_ && static_cast<const xcb_unmap_notify_event_t*>(message)->window == window_;
    case XCB_BUTTON_PRESS: {
        const auto* e = static_cast<const xcb_button_press_event_t*>(message);
        if (!window_ || e->event != window_) {
            return false;
        }
        toolTipTimer_.stop();
        QToolTip::hideText();
        const QPoint at = logical(e->root_x, e->root_y);
        // Last: what a click does may end this icon.
        if (e->detail == XCB_BUTTON_INDEX_1) {
            emit activated(at);
        } else if (e->detail == XCB_BUTTON_INDEX_3) {
            emit contextMenuRequested(at);
        }
        return true;
    }
    case XCB_BUTTON_RELEASE:
        return window_ && static_cast<const xcb_button_release_event_t*>(message)->event == window_;
    case XCB_ENTER_NOTIFY:
    case XCB_MOTION_NOTIFY: {
        // Enter and motion events share their layout up to the pointer's place.
        const auto* e = static_cast<const xcb_motion_notify_event_t*>(message);
        if (!window_ || e->event != window_) {
            return false;
        }
        pointer_ = logical(e->root_x, e->root_y);
        if (!QToolTip::isVisible()) {
            toolTipTimer_.start();
        }
        return true;
    }
    case XCB_LEAVE_NOTIFY: {
        const auto* e = static_cast<const xcb_leave_notify_event_t*>(message);
        if (!window_ || e->event != window_) {
            return false;
        }
        toolTipTimer_.stop();
        QToolTip::hideText();
        return true;
    }
    default:
        return false;
    }
}

} // namespace welmo
