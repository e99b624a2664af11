// The keyboard grab as X clients make it (the request XGrabKeyboard sends), made over the
// application's own xcb connection. libxcb is loaded at first use, so programs that link this
// library without showing windows never load it.

#include "platform/KeyboardGrab.hpp"

#include "platform/linux/LoadedLibrary.hpp"

#include <cstdlib>
#include <optional>
#include <type_traits>
// Last, as the X headers go everywhere.
#include <xcb/xcb.h>

namespace welmo::platform {

namespace {

struct Xcb {
    decltype(&::xcb_grab_keyboard) grabKeyboard = nullptr;
    decltype(&::xcb_grab_keyboard_reply) grabKeyboardReply = nullptr;
    decltype(&::xcb_ungrab_keyboard) ungrabKeyboard = nullptr;
    decltype(&::xcb_flush) flush = nullptr;
    bool loaded = false;
};

const Xcb& xcb() {
    static const Xcb* loaded = [] {
        auto* x = new Xcb;
        LoadedLibrary library("libxcb.so.1");
        if (!library.opened()) {
            return x;
        }
        auto bind = [&](auto& function, const char* name) { library.bind(function, name); };
        bind(x->grabKeyboard, "xcb_grab_keyboard");
        bind(x->grabKeyboardReply, "xcb_grab_keyboard_reply");
        bind(x->ungrabKeyboard, "xcb_ungrab_keyboard");
        bind(x->flush, "xcb_flush");
        x->loaded = library.complete();
        return x;
    }();
    return *loaded;
}

class X11KeyboardGrab final : public KeyboardGrab {
  public:
    explicit X11KeyboardGrab(xcb_connection_t* connection) : connection_(connection) {}
    ~X11KeyboardGrab() override { release(); }

    bool grab(uint64_t window) override {
        const Xcb& x = xcb();
        if (connection_ == nullptr || !x.loaded || window == 0) {
            return false;
        }
        if (held_ && *held_ != window) {
            release();
        }
        // Events for the application's own windows go on as usual (owner events), and neither
        // keyboard nor pointer freezes while the grab is held.
        auto cookie = x.grabKeyboard(connection_, 1, xcb_window_t(window), XCB_CURRENT_TIME,
                                     XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        xcb_generic_error_t* error = nullptr;
        xcb_grab_keyboard_reply_t* reply = x.grabKeyboardReply(connection_, cookie, &error);
        bool ok = reply != nullptr && error == nullptr && reply->status == XCB_GRAB_STATUS_SUCCESS;
        std::free(reply);
        std::free(error);
        if (ok) {
            held_ = window;
        } else {
            held_.reset();
        }
        return ok;
    }

    void release() override {
        if (!held_) {
            return;
        }
        held_.reset();
        const Xcb& x = xcb();
        x.ungrabKeyboard(connection_, XCB_CURRENT_TIME);
        x.flush(connection_);
    }

  private:
    xcb_connection_t* connection_;
    std::optional<uint64_t> held_;
};

} // namespace

std::shared_ptr<KeyboardGrab> makeX11KeyboardGrab(void* xcbConnection) {
    return std::make_shared<X11KeyboardGrab>(static_cast<xcb_connection_t*>(xcbConnection));
}

} // namespace welmo::platform
