#pragma once
// Holding the whole keyboard for one window, as a terminal's secure keyboard entry does: while the
// grab is held, keys reach that window only, and no other program can read them or grab the
// keyboard itself. Where the windowing system has no such grab (Wayland), or another program holds
// the keyboard already, grabbing fails and nothing is held.

#include <cstdint>
#include <memory>

namespace welmo::platform {

class KeyboardGrab {
  public:
    virtual ~KeyboardGrab() = default;
    // Takes the keyboard for the window (an X window id); true while it is held. A grab held for
    // another window is let go first.
    virtual bool grab(uint64_t window) = 0;
    // Lets the keyboard go; nothing when none is held.
    virtual void release() = 0;
};

// The X server's keyboard grab over the application's own connection (an xcb_connection_t*): the
// grab must belong to the client whose windows take the keys. No connection: every grab fails.
std::shared_ptr<KeyboardGrab> makeX11KeyboardGrab(void* xcbConnection);

} // namespace welmo::platform
