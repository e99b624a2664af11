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
        if (n > 0) {
            lastTime = pressTime;
        }
        return n;
    }
    uint32_t lastPressTime() const override { return lastTime; }
    void press(uint32_t time = 0) {
        ++pressed;
        pressTime = time;
    }

    bool available = true;
    std::vector<HotkeyCombination> taken;
    std::optional<HotkeyCombination> held;
    int holds = 0;
    int pressed = 0;
    uint32_t pressTime = 0;
    uint32_t lastTime = 0;
};

} // namespace welmo::platform::fake
