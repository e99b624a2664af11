// What the application asks of the X server through Xlib: the tray's colours and the screen's
// pixels, and the global hot key. One file, so that Xlib's macros reach no other. libX11 is loaded
// at first use, so the companion tool, which links this library too, never loads it.

#include "platform/GlobalHotkey.hpp"
#include "platform/TrayBackground.hpp"
#include "platform/linux/LoadedLibrary.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>
// Last: Xlib's macros (None, Bool, Status, …) would rename names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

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
    decltype(&::XGrabKey) grabKey = nullptr;
    decltype(&::XUngrabKey) ungrabKey = nullptr;
    decltype(&::XKeysymToKeycode) keysymToKeycode = nullptr;
    decltype(&::XGetModifierMapping) getModifierMapping = nullptr;
    decltype(&::XFreeModifiermap) freeModifiermap = nullptr;
    decltype(&::XPending) pending = nullptr;
    decltype(&::XNextEvent) nextEvent = nullptr;
    decltype(&::XFlush) flush = nullptr;
    decltype(&::XRefreshKeyboardMapping) refreshKeyboardMapping = nullptr;
    decltype(&::XSelectInput) selectInput = nullptr;
    bool loaded = false;
};

const Xlib& xlib() {
    static const Xlib* loaded = [] {
        auto* x = new Xlib;
        LoadedLibrary library("libX11.so.6");
        if (!library.opened()) {
            return x;
        }
        auto bind = [&](auto& function, const char* name) { library.bind(function, name); };
        bind(x->openDisplay, "XOpenDisplay");
        bind(x->closeDisplay, "XCloseDisplay");
        bind(x->internAtom, "XInternAtom");
        bind(x->getSelectionOwner, "XGetSelectionOwner");
        bind(x->getWindowProperty, "XGetWindowProperty");
        bind(x->free, "XFree");
        bind(x->getImage, "XGetImage");
        bind(x->sync, "XSync");
        bind(x->setErrorHandler, "XSetErrorHandler");
        bind(x->grabKey, "XGrabKey");
        bind(x->ungrabKey, "XUngrabKey");
        bind(x->keysymToKeycode, "XKeysymToKeycode");
        bind(x->getModifierMapping, "XGetModifierMapping");
        bind(x->freeModifiermap, "XFreeModifiermap");
        bind(x->pending, "XPending");
        bind(x->nextEvent, "XNextEvent");
        bind(x->flush, "XFlush");
        bind(x->refreshKeyboardMapping, "XRefreshKeyboardMapping");
        bind(x->selectInput, "XSelectInput");
        x->loaded = library.complete();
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
    // `lastAnswered`: the last request in the scope waits for its answer, and with it for the
    // errors of those before it, so no sync is needed to see them.
    ErrorsNoted(const Xlib& x, Display* d, bool lastAnswered = false) : x_(x), d_(d), synced_(lastAnswered) {
        gFailed = false;
        previous_ = x_.setErrorHandler(noteError);
    }
    ~ErrorsNoted() {
        if (!synced_) {
            x_.sync(d_, False);
        }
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
    bool synced_;
    XErrorHandler previous_ = nullptr;
};

// The bits of a channel under its mask, as eight bits; where they sit is worked out once an image.
class ColourChannel {
  public:
    explicit ColourChannel(unsigned long mask) : mask_(mask) {
        if (mask_ == 0) {
            return;
        }
        while (!((mask_ >> shift_) & 1)) {
            ++shift_;
        }
        bits_ = mask_ >> shift_;
    }
    uint8_t operator()(unsigned long pixel) const {
        return bits_ ? uint8_t(((pixel & mask_) >> shift_) * 255 / bits_) : 0;
    }

  private:
    unsigned long mask_;
    int shift_ = 0;
    unsigned long bits_ = 0;
};

// A pixel of the image as XGetPixel gives it, read in place where the image holds 32 bits a pixel
// (what every true-colour screen sends): XGetPixel's call per pixel cost more than the rest.
class XImagePixels {
  public:
    explicit XImagePixels(XImage* image)
        : image_(image), direct_(image->format == ZPixmap && image->bits_per_pixel == 32 && image->data),
          depthMask_(image->depth >= 32 ? ~0ul : (1ul << image->depth) - 1) {}
    unsigned long operator()(int x, int y) const {
        if (!direct_) {
            return XGetPixel(image_, x, y);
        }
        const auto* at = reinterpret_cast<const unsigned char*>(image_->data) +
                         size_t(y) * size_t(image_->bytes_per_line) + size_t(x) * 4;
        unsigned long pixel =
            image_->byte_order == MSBFirst
                ? (unsigned long)at[0] << 24 | (unsigned long)at[1] << 16 | (unsigned long)at[2] << 8 | at[3]
                : (unsigned long)at[3] << 24 | (unsigned long)at[2] << 16 | (unsigned long)at[1] << 8 | at[0];
        return pixel & depthMask_;
    }

  private:
    XImage* image_;
    bool direct_;
    unsigned long depthMask_;
};

class X11TrayBackground final : public TrayBackground {
  public:
    ~X11TrayBackground() override {
        if (display_) {
            xlib().closeDisplay(display_);
        }
    }

    std::optional<TrayColours> trayColours() override {
        changes();
        if (known_) {
            return colours_;
        }
        Display* d = display();
        if (!d) {
            return std::nullopt;
        }
        const Xlib& x = xlib();
        owner_ = x.getSelectionOwner(d, selection_);
        colours_.reset();
        if (owner_ == None) {
            // Asked again next time: nothing is docked without a tray, so this is seldom.
            return std::nullopt;
        }
        // Told first, then read: a change after the read still reaches us.
        ErrorsNoted errors(x, d, true);
        x.selectInput(d, owner_, StructureNotifyMask | PropertyChangeMask);
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        int read = x.getWindowProperty(d, owner_, colorsAtom_, 0, 12, False, XA_CARDINAL, &type, &format,
                                       &count, &after, &data);
        if (read == Success && !gFailed && data && type == XA_CARDINAL && format == 32 && count == 12) {
            // Format 32 comes as longs; each channel is 16 bits.
            const auto* v = reinterpret_cast<const long*>(data);
            auto rgb = [&](int i) {
                return Rgb{uint8_t((v[i] & 0xffff) >> 8), uint8_t((v[i + 1] & 0xffff) >> 8),
                           uint8_t((v[i + 2] & 0xffff) >> 8)};
            };
            colours_ = TrayColours{rgb(0), rgb(3), rgb(6), rgb(9)};
        }
        if (data) {
            x.free(data);
        }
        // A tray gone between the two requests: asked again next time.
        known_ = read == Success && !gFailed;
        return colours_;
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
        // One request, answered: its error, if any, has come with the answer.
        ErrorsNoted errors(x, d, true);
        XImage* image = x.getImage(d, RootWindow(d, screen), x0, y0, unsigned(x1 - x0), unsigned(y1 - y0),
                                   AllPlanes, ZPixmap);
        if (!image || gFailed) {
            if (image) {
                XDestroyImage(image);
            }
            return std::nullopt;
        }
        ScreenArea area{x0, y0, x1 - x0, y1 - y0, {}};
        area.pixels.reserve(size_t(area.width) * size_t(area.height));
        const XImagePixels pixel(image);
        const ColourChannel red(image->red_mask);
        const ColourChannel green(image->green_mask);
        const ColourChannel blue(image->blue_mask);
        for (int y = 0; y < area.height; ++y) {
            for (int xx = 0; xx < area.width; ++xx) {
                unsigned long p = pixel(xx, y);
                area.pixels.push_back({red(p), green(p), blue(p)});
            }
        }
        XDestroyImage(image);
        return area;
    }

    uint64_t changes() override {
        Display* d = display();
        if (!d) {
            return changes_;
        }
        const Xlib& x = xlib();
        // Reads what the server sent without asking it anything.
        while (x.pending(d) > 0) {
            XEvent event;
            x.nextEvent(d, &event);
            if (moves(event)) {
                ++changes_;
            }
        }
        return changes_;
    }

  private:
    // Whether the event can change what the tray shows behind its icons: another tray took the
    // selection, the tray went away, changed its colours, moved or was resized, or the screen did.
    bool moves(const XEvent& event) {
        switch (event.type) {
        case ClientMessage:
            if (event.xclient.message_type == managerAtom_ && event.xclient.format == 32 &&
                Atom(event.xclient.data.l[1]) == selection_) {
                known_ = false;
                return true;
            }
            return false;
        case PropertyNotify:
            if (event.xproperty.window == owner_ && event.xproperty.atom == colorsAtom_) {
                known_ = false;
                return true;
            }
            return false;
        case DestroyNotify:
            if (event.xdestroywindow.window == owner_) {
                known_ = false;
                return true;
            }
            return false;
        case ConfigureNotify:
        case MapNotify:
        case UnmapNotify:
        case ReparentNotify:
            return true;
        default:
            return false;
        }
    }

  private:
    // Opened on first use; a session without a display is asked only once.
    Display* display() {
        if (!tried_) {
            tried_ = true;
            if (xlib().loaded) {
                display_ = xlib().openDisplay(nullptr);
            }
            if (display_) {
                const Xlib& x = xlib();
                std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(display_));
                selection_ = x.internAtom(display_, selection.c_str(), False);
                colorsAtom_ = x.internAtom(display_, "_NET_SYSTEM_TRAY_COLORS", False);
                managerAtom_ = x.internAtom(display_, "MANAGER", False);
                // A new tray announces itself to the root window's structure listeners; the
                // root's own resizes come the same way.
                x.selectInput(display_, DefaultRootWindow(display_), StructureNotifyMask);
            }
        }
        return display_;
    }

    bool tried_ = false;
    Display* display_ = nullptr;
    Atom selection_ = None;
    Atom colorsAtom_ = None;
    Atom managerAtom_ = None;
    // The tray's owner and colours as last read, good until an event says otherwise.
    bool known_ = false;
    Window owner_ = None;
    std::optional<TrayColours> colours_;
    uint64_t changes_ = 0;
};

// A Wayland session's X server (Xwayland) sees keys only while one of its own windows has the
// keyboard: a grab there would look held and never fire.
bool waylandSession() {
    const char* type = std::getenv("XDG_SESSION_TYPE");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (type != nullptr && std::strcmp(type, "wayland") == 0) || (wayland != nullptr && *wayland != 0);
}

class X11GlobalHotkey final : public GlobalHotkey {
  public:
    ~X11GlobalHotkey() override {
        if (display_) {
            release();
            xlib().closeDisplay(display_);
        }
    }

    HotkeyGrab hold(const HotkeyCombination& combination) override {
        release();
        wanted_ = combination;
        HotkeyGrab grabbed = grab();
        if (grabbed != HotkeyGrab::held) {
            wanted_.reset();
        }
        return grabbed;
    }

    void release() override {
        wanted_.reset();
        ungrab();
    }

    int descriptor() const override { return display_ ? ConnectionNumber(display_) : -1; }

    int takePresses() override {
        if (!display_) {
            return 0;
        }
        const Xlib& x = xlib();
        int presses = 0;
        // Following a new mapping asks the server, and a press that comes meanwhile is read into
        // Xlib's queue, where the descriptor no longer shows it: read on until the queue is empty.
        while (x.pending(display_) > 0) {
            bool remapped = false;
            while (x.pending(display_) > 0) {
                XEvent event;
                x.nextEvent(display_, &event);
                if (event.type == MappingNotify) {
                    // Another keyboard layout (or xmodmap) may put the key on another keycode, or
                    // Num Lock on another modifier: the grab follows once the burst of changes is read.
                    if (event.xmapping.request != MappingPointer) {
                        x.refreshKeyboardMapping(&event.xmapping);
                        remapped = true;
                    }
                    continue;
                }
                if (event.type == KeyRelease) {
                    lastRelease_ = event.xkey.time;
                    continue;
                }
                if (event.type != KeyPress || code_ == 0 || event.xkey.keycode != code_) {
                    continue;
                }
                // A key held down repeats as release and press at one instant.
                if (lastRelease_ != 0 && event.xkey.time == lastRelease_) {
                    continue;
                }
                ++presses;
                lastPress_ = uint32_t(event.xkey.time);
            }
            if (remapped && wanted_) {
                followMapping();
            }
        }
        return presses;
    }

    uint32_t lastPressTime() const override { return lastPress_; }

  private:
    static KeySym keysym(HotkeyKey key) {
        switch (key) {
        case HotkeyKey::space:
            return XK_space;
        case HotkeyKey::grave:
            return XK_grave;
        case HotkeyKey::f12:
            return XK_F12;
        }
        return XK_space;
    }

    static unsigned modifierMask(unsigned modifiers) {
        unsigned mask = 0;
        if (modifiers & hotkeyControl) {
            mask |= ControlMask;
        }
        if (modifiers & hotkeyShift) {
            mask |= ShiftMask;
        }
        if (modifiers & hotkeyAlt) {
            mask |= Mod1Mask;
        }
        if (modifiers & hotkeySuper) {
            mask |= Mod4Mask;
        }
        return mask;
    }

    // The modifier that Num Lock sets on this server (Mod2 on most).
    unsigned numLockMask(Display* d) {
        const Xlib& x = xlib();
        unsigned mask = Mod2Mask;
        KeyCode numLock = x.keysymToKeycode(d, XK_Num_Lock);
        XModifierKeymap* map = x.getModifierMapping(d);
        if (map == nullptr) {
            return mask;
        }
        for (int m = 0; m < 8 && numLock != 0; ++m) {
            for (int k = 0; k < map->max_keypermod; ++k) {
                if (map->modifiermap[m * map->max_keypermod + k] == numLock) {
                    mask = 1u << m;
                }
            }
        }
        x.freeModifiermap(map);
        return mask;
    }

    std::vector<unsigned> lockVariants(Display* d) {
        unsigned num = numLockMask(d);
        return {0u, LockMask, num, LockMask | num};
    }

    // Grabs the wanted combination on the keycode the keyboard has it on now.
    HotkeyGrab grab() {
        Display* d = display();
        if (!d || !wanted_) {
            return HotkeyGrab::unavailable;
        }
        const Xlib& x = xlib();
        KeyCode code = x.keysymToKeycode(d, keysym(wanted_->key));
        if (code == 0) {
            return HotkeyGrab::unavailable;
        }
        unsigned mods = modifierMask(wanted_->modifiers);
        code_ = code;
        variants_.clear();
        bool refused = false;
        {
            // Another client holding any of the variants answers BadAccess: noted here, not fatal.
            ErrorsNoted errors(x, d);
            for (unsigned locks : lockVariants(d)) {
                x.grabKey(d, code, mods | locks, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync);
                variants_.push_back(mods | locks);
            }
            refused = errors.failed();
        }
        if (refused) {
            // Let go of the variants that did succeed: a half-held combination would fire only
            // with some lock keys on.
            ungrab();
            return HotkeyGrab::taken;
        }
        return HotkeyGrab::held;
    }

    // Grabs again only when the key or Num Lock has moved. Most notices change nothing (the first
    // key of another keyboard, or of xdotool, brings one): letting go and grabbing again there
    // would hand a press that comes in between to the focused window.
    void followMapping() {
        const Xlib& x = xlib();
        KeyCode code = x.keysymToKeycode(display_, keysym(wanted_->key));
        std::vector<unsigned> variants;
        for (unsigned locks : lockVariants(display_)) {
            variants.push_back(modifierMask(wanted_->modifiers) | locks);
        }
        if (code != 0 && code == code_ && variants == variants_) {
            return;
        }
        ungrab();
        grab();
    }

    // Lets go of exactly what was grabbed: after a modifier map change Num Lock may be another bit.
    void ungrab() {
        if (!display_ || code_ == 0) {
            return;
        }
        const Xlib& x = xlib();
        {
            ErrorsNoted errors(x, display_);
            for (unsigned mods : variants_) {
                x.ungrabKey(display_, code_, mods, DefaultRootWindow(display_));
            }
        }
        code_ = 0;
        variants_.clear();
    }

    Display* display() {
        if (!tried_) {
            tried_ = true;
            if (xlib().loaded && !waylandSession()) {
                display_ = xlib().openDisplay(nullptr);
            }
        }
        return display_;
    }

    bool tried_ = false;
    Display* display_ = nullptr;
    std::optional<HotkeyCombination> wanted_;
    KeyCode code_ = 0;
    std::vector<unsigned> variants_;
    Time lastRelease_ = 0;
    uint32_t lastPress_ = 0;
};

} // namespace

std::shared_ptr<GlobalHotkey> makeX11GlobalHotkey() {
    return std::make_shared<X11GlobalHotkey>();
}

Slot<GlobalHotkey>& globalHotkeySlot() {
    static auto& slot = *new Slot<GlobalHotkey>([] { return makeX11GlobalHotkey(); });
    return slot;
}

std::shared_ptr<TrayBackground> makeX11TrayBackground() {
    return std::make_shared<X11TrayBackground>();
}

Slot<TrayBackground>& trayBackgroundSlot() {
    static auto& slot = *new Slot<TrayBackground>([] { return makeX11TrayBackground(); });
    return slot;
}

} // namespace welmo::platform
