#pragma once
// The bytes a mouse event sends, in the tracking mode and encoding the program asked for.

#include "term/engine/Modes.hpp"

#include <cstdint>
#include <string>

namespace welmo::term {

enum class MouseButton : uint8_t { Left, Middle, Right, NoButton, WheelUp, WheelDown, WheelLeft, WheelRight };
enum class MouseAction : uint8_t { Press, Release, Motion };

struct MouseEvent {
    MouseButton button = MouseButton::Left;
    MouseAction action = MouseAction::Press;
    int col = 0; // cell, from 0
    int row = 0;
    uint8_t modifiers = 0; // Modifier bits of KeyEncoder.hpp
};

// Empty when the program does not track this event, or its position cannot be encoded.
std::string encodeMouse(const MouseEvent& event, const Modes& modes);

} // namespace welmo::term
