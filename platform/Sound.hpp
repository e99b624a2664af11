#pragma once
// Named sounds ("Tink" for a request opened for the owner, "Funk" for the low-disk warning) and
// the beep that marks a failed action. Playing never blocks and never fails towards the caller:
// without a player a named sound is the beep, and without a terminal the beep is silent.

#include "platform/Slot.hpp"

#include <memory>
#include <string>

namespace welmo::platform {

class Sound {
  public:
    virtual ~Sound() = default;
    virtual void play(const std::string& name) const = 0;
    virtual void beep() const = 0;
};

// The desktop sound theme's event for a named sound: "Tink" → "message-new-instant", "Funk" →
// "dialog-warning"; any other name → "bell".
std::string soundThemeEvent(const std::string& name);

Slot<const Sound>& soundSlot();
inline std::shared_ptr<const Sound> sound() {
    return soundSlot().get();
}

std::shared_ptr<const Sound> makeLinuxSound();

} // namespace welmo::platform
