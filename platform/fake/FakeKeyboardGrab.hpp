#pragma once

#include "platform/KeyboardGrab.hpp"

#include <optional>
#include <string>
#include <vector>

namespace welmo::platform::fake {

// Grants or refuses as told, and records every grab and release in order ("grab <id>", "release").
class FakeKeyboardGrab final : public KeyboardGrab {
  public:
    bool refuse = false;
    std::optional<uint64_t> held;
    std::vector<std::string> calls;

    bool grab(uint64_t window) override {
        calls.push_back("grab " + std::to_string(window));
        if (refuse) {
            held.reset();
            return false;
        }
        held = window;
        return true;
    }
    void release() override {
        calls.push_back("release");
        held.reset();
    }
};

} // namespace welmo::platform::fake
