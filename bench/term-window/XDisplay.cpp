/*
 * Works over the bench's own connection in X: one pixel of a window, the top-level windows with
 * their pid, type, class and name, a poll until a terminal's window shows, and the wait for
 * XDamage reports. `damageEvent` must hold the extension's event base before untilDamage can
 * recognise a report. drainDamage and untilDamage both take events off the connection's queue and
 * throw away any that are not damage.
 */
#include "XDisplay.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <thread>

namespace termbench {

using namespace std::chrono_literals;

double msSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// A 1 x 1 image of the window at (x, y); 0 when it cannot be read.
unsigned long X::pixel(Window w, int x, int y) {
    XImage* image = XGetImage(d, w, x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) {
        return 0;
    }
    unsigned long p = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return p;
}

bool X::isMarker(Window w) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, w, &a)) {
        return false;
    }
    unsigned long p = pixel(w, 24, a.height / 2);
    // Red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7, as a 24-bit TrueColor visual lays
    // them out.
    int r = int((p >> 16) & 0xff), g = int((p >> 8) & 0xff), b = int(p & 0xff);
    return r > 200 && g < 60 && b < 60;
}

// Returning instead of exiting lets the bench carry on past errors about windows that went away.
int ignoreErrors(Display*, XErrorEvent*) {
    return 0;
}

std::vector<WindowFacts> allWindows(X& x) {
    std::vector<WindowFacts> facts;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    // Only the root's direct children, in stacking order from the bottom.
    if (!XQueryTree(x.d, DefaultRootWindow(x.d), &root, &parent, &children, &count)) {
        return facts;
    }
    const Atom pidAtom = XInternAtom(x.d, "_NET_WM_PID", False);
    const Atom typeAtom = XInternAtom(x.d, "_NET_WM_WINDOW_TYPE", False);
    const Atom normalAtom = XInternAtom(x.d, "_NET_WM_WINDOW_TYPE_NORMAL", False);
    for (unsigned i = 0; i < count; ++i) {
        WindowFacts w;
        w.id = children[i];
        XWindowAttributes a;
        w.viewable = XGetWindowAttributes(x.d, children[i], &a) && a.map_state == IsViewable;
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        // One 32-bit item is asked for; Xlib hands format-32 data back as longs, hence unsigned
        // long. Without the property, pid stays -1.
        if (XGetWindowProperty(x.d, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                               &after, &data) == Success &&
            data != nullptr) {
            if (format == 32 && items == 1) {
                w.pid = long(*reinterpret_cast<unsigned long*>(data));
            }
            XFree(data);
        }
        data = nullptr;
        // Only the first atom is read, so a window that lists another type first is not normal
        // even if "normal" follows; without the property it stays normal.
        if (XGetWindowProperty(x.d, children[i], typeAtom, 0, 1, False, XA_ATOM, &type, &format, &items,
                               &after, &data) == Success &&
            data != nullptr) {
            if (format == 32 && items == 1) {
                w.normal = *reinterpret_cast<Atom*>(data) == normalAtom;
            }
            XFree(data);
        }
        XClassHint hint{};
        if (XGetClassHint(x.d, children[i], &hint)) {
            w.resClass = hint.res_class != nullptr ? hint.res_class : "";
            XFree(hint.res_name);
            XFree(hint.res_class);
        }
        char* name = nullptr;
        if (XFetchName(x.d, children[i], &name) && name != nullptr) {
            w.name = name;
            XFree(name);
        }
        facts.push_back(w);
    }
    if (children != nullptr) {
        XFree(children);
    }
    return facts;
}

std::optional<Window> findWindow(X& x, pid_t pid, const TerminalKind& kind, std::chrono::seconds limit) {
    auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        // The whole tree is read again each time, every 200 ms, until `limit`; the first match in
        // stacking order is taken.
        auto found = terminalWindows(allWindows(x), pid, kind);
        if (!found.empty()) {
            return Window(found.front());
        }
        std::this_thread::sleep_for(200ms);
    }
    return std::nullopt;
}

void drainDamage(X& x, Damage damage) {
    // Subtracting with no repair region clears all the damage collected. XSync makes the server
    // handle that and send what it had queued before the queue is emptied.
    XDamageSubtract(x.d, damage, None, None);
    XSync(x.d, False);
    while (XPending(x.d) > 0) {
        XEvent e;
        XNextEvent(x.d, &e);
    }
}

double untilDamage(X& x, Clock::time_point start) {
    while (msSince(start) < 2000) {
        while (XPending(x.d) > 0) {
            XEvent e;
            XNextEvent(x.d, &e);
            if (e.type == x.damageEvent + XDamageNotify) {
                return msSince(start);
            }
        }
        // Waits up to 1 ms for more input rather than spinning while the 2 s run out.
        pollfd p{ConnectionNumber(x.d), POLLIN, 0};
        ::poll(&p, 1, 1);
    }
    return -1;
}

} // namespace termbench
