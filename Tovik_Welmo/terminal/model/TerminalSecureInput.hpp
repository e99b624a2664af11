#pragma once
// Secure keyboard entry: while the owner wants it ("terminalSecureInput") and a terminal window is
// the active window, that window holds the whole keyboard, so that no other program reads what is
// typed there. It is let go when the window stops being active or closes, or when the owner
// switches it off. Where the keyboard cannot be held (Wayland, or another program holds it), it
// stays off without a word, as a refused hot key does, and `unavailable` says so.

#include "Tovik_Welmo/shell/model/Settings.hpp"
#include "platform/KeyboardGrab.hpp"

#include <cstdint>
#include <memory>
#include <optional>

namespace welmo {

class TerminalSecureInput {
  public:
    TerminalSecureInput(Settings& settings, std::shared_ptr<platform::KeyboardGrab> grab);
    ~TerminalSecureInput();
    TerminalSecureInput(const TerminalSecureInput&) = delete;
    TerminalSecureInput& operator=(const TerminalSecureInput&) = delete;

    // A terminal window (its window id) became the active window, or stopped being it or closed.
    void windowActivated(uint64_t window);
    void windowDeactivated(uint64_t window);

    // Takes the keyboard again for the window that holds it: a menu of the application's own grabs
    // the keyboard over the same connection while it is open and, closing, lets go of ours too.
    void reassert();

    // Stores the owner's choice and applies it to the active terminal window at once.
    void set(bool wanted);
    bool wanted() const { return settings_.terminalSecureInput(); }

    // The keyboard is held for a terminal window now.
    bool isOn() const { return on_; }
    // The last try to hold the keyboard was refused.
    bool unavailable() const { return unavailable_; }

  private:
    void apply();

    Settings& settings_;
    std::shared_ptr<platform::KeyboardGrab> grab_;
    std::optional<uint64_t> active_;
    std::optional<uint64_t> heldFor_;
    bool on_ = false;
    bool unavailable_ = false;
    Settings::Subscription subscription_;
};

} // namespace welmo
