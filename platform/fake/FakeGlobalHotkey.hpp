#pragma once

#include "platform/GlobalHotkey.hpp"

#include <optional>
#include <vector>

namespace welmo::platform::fake {

// Holds combinations in memory: a test says which ones another program has taken, whether a
// display exists at all, and presses the held combination by hand.
class FakeGlobalHotkey final : public GlobalHotkey {
  public:
    HotkeyGrab hold(const HotkeyCombination& combination) override {
        release();
        ++holds;
        if (!available) {
            return HotkeyGrab::unavailable;
        }
        for (const auto& t : taken) {
            if (t == combination) {
                return HotkeyGrab::taken;
            }
        }
        held = combination;
        return HotkeyGrab::held;
    }
    void release() override { held.reset(); }
    int descriptor() const override { return available ? 7 : -1; }
    int takePresses() override {
        int n = held ? pressed : 0;
        pressed = 0;
        return n;
    }
    void press() { ++pressed; }

    bool available = true;
    std::vector<HotkeyCombination> taken;
    std::optional<HotkeyCombination> held;
    int holds = 0;
    int pressed = 0;
};

} // namespace welmo::platform::fake
