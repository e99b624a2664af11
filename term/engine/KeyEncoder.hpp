#pragma once
// The bytes a key sends to the program, xterm style, following the cursor-key and newline modes.

#include "term/engine/Modes.hpp"

#include <cstdint>
#include <string>

namespace welmo::term {

enum Modifier : uint8_t {
    Shift = 1,
    Alt = 2, // Option as Meta: the key is sent after ESC
    Control = 4,
    Meta = 8,
};

enum class Key : uint8_t {
    Character, // the text of the key
    Enter,
    Tab,
    Backspace,
    Escape,
    Up,
    Down,
    Left,
    Right,
    Home,
    End,
    PageUp,
    PageDown,
    Insert,
    Delete,
    F1,
    F2,
    F3,
    F4,
    F5,
    F6,
    F7,
    F8,
    F9,
    F10,
    F11,
    F12,
};

struct KeyEvent {
    Key key = Key::Character;
    std::string text; // UTF-8, for Key::Character
    uint8_t modifiers = 0;
};

std::string encodeKey(const KeyEvent& event, const Modes& modes);

} // namespace welmo::term
