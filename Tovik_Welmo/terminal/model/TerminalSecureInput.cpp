/*
 * Keeps the keyboard grab in step with the setting and the active terminal window. Every event
 * ends in apply, which works out which window should hold the grab and grabs or releases only when
 * that differs from heldFor_.
 */
#include "Tovik_Welmo/terminal/model/TerminalSecureInput.hpp"

namespace welmo {

TerminalSecureInput::TerminalSecureInput(Settings& settings, std::shared_ptr<platform::KeyboardGrab> grab)
    : settings_(settings), grab_(std::move(grab)) {
    // Whichever way the setting changes (menu, palette, settings window), it takes effect at once.
    subscription_ = settings_.observe([this](const std::string& key) {
        if (key == SettingsKeys::terminalSecureInput) {
            apply();
        }
    });
}

TerminalSecureInput::~TerminalSecureInput() {
    // Only a grab still held is let go.
    if (on_ && grab_) {
        grab_->release();
    }
}

void TerminalSecureInput::windowActivated(uint64_t window) {
    active_ = window;
    apply();
}

void TerminalSecureInput::windowDeactivated(uint64_t window) {
    // Another window's deactivation leaves the active one in place, whichever order the two events
    // come in.
    if (active_ == window) {
        active_.reset();
    }
    apply();
}

void TerminalSecureInput::reassert() {
    if (!heldFor_ || !grab_) {
        return;
    }
    // A refused grab marks secure input unavailable and forgets the window, so nothing is held and
    // the next apply tries again.
    on_ = grab_->grab(*heldFor_);
    if (!on_) {
        unavailable_ = true;
        heldFor_.reset();
    }
}

void TerminalSecureInput::set(bool wanted) {
    settings_.setBoolean(SettingsKeys::terminalSecureInput, wanted);
    apply();
}

void TerminalSecureInput::apply() {
    std::optional<uint64_t> want;
    if (active_ && settings_.terminalSecureInput()) {
        want = active_;
    }
    // Nothing to do when the right window already holds the keyboard, or when no window should and
    // none does.
    if (want == heldFor_) {
        return;
    }
    if (!want) {
        if (on_ && grab_) {
            grab_->release();
        }
        on_ = false;
        heldFor_.reset();
        return;
    }
    // Grabbing for another window lets the previous grab go first.
    on_ = grab_ && grab_->grab(*want);
    // Without a grab object, this counts as refused.
    unavailable_ = !on_;
    heldFor_ = on_ ? want : std::nullopt;
}

} // namespace welmo
