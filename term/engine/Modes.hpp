#pragma once
// The terminal modes that programs switch and that views and the screen mirror read.

#include <cstdint>

namespace welmo::term {

enum class MouseTracking : uint8_t {
    Off,
    X10,         // 9: presses only
    Normal,      // 1000: presses and releases
    ButtonEvent, // 1002: and motion while a button is held
    AnyEvent,    // 1003: and every motion
};

enum class MouseEncoding : uint8_t {
    Default, // bytes offset by 32 (coordinates up to 223)
    Utf8,    // 1005
    Sgr,     // 1006
    Urxvt,   // 1015
};

// The six DECSCUSR styles; the values are their DECSCUSR parameters.
enum class CursorStyle : uint8_t {
    BlinkingBlock = 1,
    SteadyBlock = 2,
    BlinkingUnderline = 3,
    SteadyUnderline = 4,
    BlinkingBar = 5,
    SteadyBar = 6,
};

struct Modes {
    bool applicationCursor = false; // DECCKM (?1)
    bool applicationKeypad = false; // DECKPAM / DECNKM (?66)
    bool bracketedPaste = false;    // ?2004
    bool focusEvents = false;       // ?1004
    MouseTracking mouseTracking = MouseTracking::Off;
    MouseEncoding mouseEncoding = MouseEncoding::Default;
    bool cursorVisible = true;    // DECTCEM (?25)
    bool cursorBlinking = false;  // ?12
    bool origin = false;          // DECOM (?6)
    bool autowrap = true;         // DECAWM (?7)
    bool reverseVideo = false;    // DECSCNM (?5)
    bool insert = false;          // IRM (4)
    bool newline = false;         // LNM (20)
    bool alternateScroll = false; // ?1007
};

} // namespace welmo::term
