/*
 * Sets the X tray host's colour property, as a desktop theme would, without linking any X library.
 * It loads the X client library at run time, binds the six calls it uses by name, opens the
 * display, then finds the tray as the owner of the current screen's tray selection. If a tray
 * runs, it writes the twelve values to that window and flushes them before closing the display.
 */
#include "tests/ui/XTrayProperty.hpp"

#include <dlfcn.h>
#include <type_traits>
// Last: Xlib's macros would rename names in the headers above. The test links no X library: the
// client library is loaded for these few calls.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace welmo::test_ui {

bool setTrayColours(const std::string& display, const std::array<uint16_t, 12>& colours) {
    void* library = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        return false;
    }
    // Casts each looked-up symbol to the exact pointer type of the variable it fills, so every
    // call keeps its library signature. It reports false when a symbol is missing, and the chain
    // of calls stops at the first failure.
    auto bind = [library](auto& function, const char* name) {
        function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(::dlsym(library, name));
        return function != nullptr;
    };
    decltype(&::XOpenDisplay) open = nullptr;
    decltype(&::XCloseDisplay) close = nullptr;
    decltype(&::XInternAtom) atom = nullptr;
    decltype(&::XGetSelectionOwner) owner = nullptr;
    decltype(&::XChangeProperty) change = nullptr;
    decltype(&::XSync) sync = nullptr;
    if (!bind(open, "XOpenDisplay") || !bind(close, "XCloseDisplay") || !bind(atom, "XInternAtom") ||
        !bind(owner, "XGetSelectionOwner") || !bind(change, "XChangeProperty") || !bind(sync, "XSync")) {
        return false;
    }
    Display* d = open(display.c_str());
    if (!d) {
        return false;
    }
    // On screen 0 this names _NET_SYSTEM_TRAY_S0, and the window owning that selection is the tray
    // host.
    std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(d));
    Window tray = owner(d, atom(d, selection.c_str(), False));
    if (tray != None) {
        // Xlib takes the data of a 32-bit property as an array of long, so each 16-bit channel is
        // widened before the call.
        long values[12];
        for (size_t i = 0; i < colours.size(); ++i) {
            values[i] = colours[i];
        }
        change(d, tray, atom(d, "_NET_SYSTEM_TRAY_COLORS", False), XA_CARDINAL, 32, PropModeReplace,
               reinterpret_cast<unsigned char*>(values), 12);
        // Waits until the server has handled the request, so the property is set before the
        // connection closes.
        sync(d, False);
    }
    close(d);
    return tray != None;
}

} // namespace welmo::test_ui
