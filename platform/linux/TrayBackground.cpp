// The tray's colours and the screen's pixels, read from the X server with Xlib. libX11 is loaded at
// first use, so the companion tool, which links this library too, never loads it.

#include "platform/TrayBackground.hpp"

#include <algorithm>
#include <dlfcn.h>
#include <string>
#include <type_traits>
// Last: Xlib's macros (None, Bool, Status, …) would rename names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace welmo::platform {

namespace {

struct Xlib {
    decltype(&::XOpenDisplay) openDisplay = nullptr;
    decltype(&::XCloseDisplay) closeDisplay = nullptr;
    decltype(&::XInternAtom) internAtom = nullptr;
    decltype(&::XGetSelectionOwner) getSelectionOwner = nullptr;
    decltype(&::XGetWindowProperty) getWindowProperty = nullptr;
    decltype(&::XFree) free = nullptr;
    decltype(&::XGetImage) getImage = nullptr;
    decltype(&::XSync) sync = nullptr;
    decltype(&::XSetErrorHandler) setErrorHandler = nullptr;
    bool loaded = false;
};

const Xlib& xlib() {
    static const Xlib* loaded = [] {
        auto* x = new Xlib;
        void* library = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            return x;
        }
        bool complete = true;
        auto bind = [&](auto& function, const char* name) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(::dlsym(library, name));
            complete = complete && function != nullptr;
        };
        bind(x->openDisplay, "XOpenDisplay");
        bind(x->closeDisplay, "XCloseDisplay");
        bind(x->internAtom, "XInternAtom");
        bind(x->getSelectionOwner, "XGetSelectionOwner");
        bind(x->getWindowProperty, "XGetWindowProperty");
        bind(x->free, "XFree");
        bind(x->getImage, "XGetImage");
        bind(x->sync, "XSync");
        bind(x->setErrorHandler, "XSetErrorHandler");
        x->loaded = complete;
        return x;
    }();
    return *loaded;
}

// Set while one of our requests runs: the tray's window may go away between two requests, and the
// error that follows must neither end the process nor reach whoever handles the others' errors.
bool gFailed = false;

int noteError(Display*, XErrorEvent*) {
    gFailed = true;
    return 0;
}

class ErrorsNoted {
  public:
    ErrorsNoted(const Xlib& x, Display* d) : x_(x), d_(d) {
        gFailed = false;
        previous_ = x_.setErrorHandler(noteError);
    }
    ~ErrorsNoted() {
        x_.sync(d_, False);
        x_.setErrorHandler(previous_);
    }
    ErrorsNoted(const ErrorsNoted&) = delete;
    ErrorsNoted& operator=(const ErrorsNoted&) = delete;
    // Whether a request failed so far (waits for the server's answers).
    bool failed() {
        x_.sync(d_, False);
        return gFailed;
    }

  private:
    const Xlib& x_;
    Display* d_;
    XErrorHandler previous_ = nullptr;
};

// The bits of a channel under its mask, as eight bits.
uint8_t channel(unsigned long pixel, unsigned long mask) {
    if (mask == 0) {
        return 0;
    }
    int shift = 0;
    while (!((mask >> shift) & 1)) {
        ++shift;
    }
    unsigned long bits = mask >> shift;
    unsigned long value = (pixel & mask) >> shift;
    return uint8_t(value * 255 / bits);
}

class X11TrayBackground final : public TrayBackground {
  public:
    ~X11TrayBackground() override {
        if (display_) {
            xlib().closeDisplay(display_);
        }
    }

    std::optional<TrayColours> trayColours() override {
        Display* d = display();
        if (!d) {
            return std::nullopt;
        }
        const Xlib& x = xlib();
        std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(d));
        Window tray = x.getSelectionOwner(d, x.internAtom(d, selection.c_str(), False));
        if (tray == None) {
            return std::nullopt;
        }
        ErrorsNoted errors(x, d);
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        int read = x.getWindowProperty(d, tray, x.internAtom(d, "_NET_SYSTEM_TRAY_COLORS", False), 0, 12,
                                       False, XA_CARDINAL, &type, &format, &count, &after, &data);
        std::optional<TrayColours> colours;
        if (read == Success && !errors.failed() && data && type == XA_CARDINAL && format == 32 &&
            count == 12) {
            // Format 32 comes as longs; each channel is 16 bits.
            const auto* v = reinterpret_cast<const long*>(data);
            auto rgb = [&](int i) {
                return Rgb{uint8_t((v[i] & 0xffff) >> 8), uint8_t((v[i + 1] & 0xffff) >> 8),
                           uint8_t((v[i + 2] & 0xffff) >> 8)};
            };
            colours = TrayColours{rgb(0), rgb(3), rgb(6), rgb(9)};
        }
        if (data) {
            x.free(data);
        }
        return colours;
    }

    std::optional<ScreenArea> grab(int left, int top, int width, int height) override {
        Display* d = display();
        if (!d || width <= 0 || height <= 0) {
            return std::nullopt;
        }
        const Xlib& x = xlib();
        int screen = DefaultScreen(d);
        // The server refuses an image that reaches past the root window.
        int x0 = std::max(left, 0);
        int y0 = std::max(top, 0);
        int x1 = std::min(left + width, DisplayWidth(d, screen));
        int y1 = std::min(top + height, DisplayHeight(d, screen));
        if (x1 <= x0 || y1 <= y0) {
            return std::nullopt;
        }
        ErrorsNoted errors(x, d);
        XImage* image = x.getImage(d, RootWindow(d, screen), x0, y0, unsigned(x1 - x0), unsigned(y1 - y0),
                                   AllPlanes, ZPixmap);
        if (!image) {
            return std::nullopt;
        }
        ScreenArea area{x0, y0, x1 - x0, y1 - y0, {}};
        area.pixels.reserve(size_t(area.width) * size_t(area.height));
        for (int y = 0; y < area.height; ++y) {
            for (int xx = 0; xx < area.width; ++xx) {
                unsigned long p = XGetPixel(image, xx, y);
                area.pixels.push_back({channel(p, image->red_mask), channel(p, image->green_mask),
                                       channel(p, image->blue_mask)});
            }
        }
        XDestroyImage(image);
        if (errors.failed()) {
            return std::nullopt;
        }
        return area;
    }

  private:
    // Opened on first use; a session without a display is asked only once.
    Display* display() {
        if (!tried_) {
            tried_ = true;
            if (xlib().loaded) {
                display_ = xlib().openDisplay(nullptr);
            }
        }
        return display_;
    }

    bool tried_ = false;
    Display* display_ = nullptr;
};

} // namespace

std::shared_ptr<TrayBackground> makeX11TrayBackground() {
    return std::make_shared<X11TrayBackground>();
}

Slot<TrayBackground>& trayBackgroundSlot() {
    static auto& slot = *new Slot<TrayBackground>([] { return makeX11TrayBackground(); });
    return slot;
}

} // namespace welmo::platform
