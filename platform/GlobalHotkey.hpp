#pragma once
// A key combination held for the whole desktop: its presses reach this program whichever window
// has the keyboard. The service keeps a connection of its own to the display server and hands the
// caller a descriptor to watch, so that any event loop can read the presses when they come.

#include "platform/Slot.hpp"

#include <cstdint>
#include <memory>

namespace welmo::platform {

enum class HotkeyKey { space, grave, f12 };

// Modifier bits of a combination.
enum HotkeyModifier : unsigned { hotkeyControl = 1, hotkeyShift = 2, hotkeyAlt = 4, hotkeySuper = 8 };

struct HotkeyCombination {
    HotkeyKey key = HotkeyKey::space;
    unsigned modifiers = 0;
    bool operator==(const HotkeyCombination&) const = default;
};

enum class HotkeyGrab {
    held,        // the presses come to this program
    taken,       // another program holds the combination; nothing is held
    unavailable, // no display server that lets a program hold keys (none at all, or Wayland)
};

// Used from one thread, the one of the application's windows.
class GlobalHotkey {
  public:
    virtual ~GlobalHotkey() = default;
    // Holds the combination, with and without Caps Lock and Num Lock, after letting go of the one
    // held before; a combination that cannot be held leaves none held. A change of the keyboard's
    // mapping moves the grab to wherever the key and the lock modifiers are then.
    virtual HotkeyGrab hold(const HotkeyCombination& combination) = 0;
    // Lets go of the combination held; nothing when none is.
    virtual void release() = 0;
    // The descriptor that becomes readable when events arrive; -1 while there is no connection.
    virtual int descriptor() const = 0;
    // Reads every event that arrived and gives the number of presses of the held combination
    // among them (a key held down and repeating counts once).
    virtual int takePresses() = 0;
    // The display server's time of the latest press counted, 0 before the first. The window shown
    // for a press asks for the keyboard with it: the press came on this connection, so the
    // application's own idea of the owner's last action is older, and a window manager that keeps
    // new windows from taking the keyboard would refuse it.
    virtual uint32_t lastPressTime() const = 0;
};

Slot<GlobalHotkey>& globalHotkeySlot();
inline std::shared_ptr<GlobalHotkey> globalHotkey() {
    return globalHotkeySlot().get();
}

// A connection of its own to the X display of $DISPLAY, through libX11 loaded at first use;
// "unavailable" without one and in a Wayland session.
std::shared_ptr<GlobalHotkey> makeX11GlobalHotkey();

} // namespace welmo::platform
