/*
 * Turns a mouse event into the report bytes a program asked for: wanted() filters by tracking
 * mode, buttonCode() gives the base button number, and encodeMouse() adds motion and modifier bits
 * before writing the SGR, urxvt, UTF-8 or default form. Positions go out counted from 1, and an
 * event the mode does not report, or whose position the encoding cannot hold, gives an empty
 * string.
 */
#include "term/engine/MouseEncoder.hpp"

#include "term/engine/GraphemeTable.hpp"
#include "term/engine/KeyEncoder.hpp"

namespace welmo::term {
namespace {

bool wanted(const MouseEvent& e, MouseTracking tracking) {
    // Relies on the wheel buttons coming last in MouseButton.
    bool wheel = e.button >= MouseButton::WheelUp;
    switch (tracking) {
    case MouseTracking::Off:
        return false;
    case MouseTracking::X10:
        return e.action == MouseAction::Press && !wheel && e.button != MouseButton::NoButton;
    case MouseTracking::Normal:
        return e.action != MouseAction::Motion;
    case MouseTracking::ButtonEvent:
        // Motion is reported only while a button is held.
        return e.action != MouseAction::Motion || e.button != MouseButton::NoButton;
    case MouseTracking::AnyEvent:
        return true;
    }
    return false;
}

int buttonCode(MouseButton b) {
    switch (b) {
    case MouseButton::Left:
        return 0;
    case MouseButton::Middle:
        return 1;
    case MouseButton::Right:
        return 2;
    case MouseButton::NoButton:
        return 3;
    case MouseButton::WheelUp:
        return 64;
    case MouseButton::WheelDown:
        return 65;
    case MouseButton::WheelLeft:
        return 66;
    case MouseButton::WheelRight:
        return 67;
    }
    return 3;
}

} // namespace

std::string encodeMouse(const MouseEvent& e, const Modes& modes) {
    bool wheel = e.button >= MouseButton::WheelUp;
    // Wheel events have no release report.
    if (!wanted(e, modes.mouseTracking) || (wheel && e.action == MouseAction::Release) || e.col < 0 ||
        e.row < 0) {
        return {};
    }
    bool sgr = modes.mouseEncoding == MouseEncoding::Sgr;
    int code = buttonCode(e.button);
    if (e.action == MouseAction::Release && !sgr) {
        code = 3; // the older encodings cannot say which button was released
    }
    if (e.action == MouseAction::Motion) {
        code += 32;
    }
    if (modes.mouseTracking != MouseTracking::X10) {
        // Example: Control and Shift on a left press give 0 + 4 + 16 = 20; X10 reports carry no
        // modifiers.
        code += ((e.modifiers & Shift) ? 4 : 0) + ((e.modifiers & (Alt | Meta)) ? 8 : 0) +
                ((e.modifiers & Control) ? 16 : 0);
    }
    int x = e.col + 1;
    int y = e.row + 1;
    switch (modes.mouseEncoding) {
    case MouseEncoding::Sgr:
        return "\x1b[<" + std::to_string(code) + ';' + std::to_string(x) + ';' + std::to_string(y) +
               (e.action == MouseAction::Release ? 'm' : 'M');
    case MouseEncoding::Urxvt:
        // The urxvt form adds 32 as the byte forms do, but writes it in decimal.
        return "\x1b[" + std::to_string(code + 32) + ';' + std::to_string(x) + ';' + std::to_string(y) + 'M';
    case MouseEncoding::Utf8: {
        // Each value goes out with 32 added; column 2015 gives x 2016 and 2048, past the limit, so
        // the event is dropped.
        if (x + 32 > 2047 || y + 32 > 2047) {
            return {};
        }
        std::string out = "\x1b[M";
        appendUtf8(out, char32_t(code + 32));
        appendUtf8(out, char32_t(x + 32));
        appendUtf8(out, char32_t(y + 32));
        return out;
    }
    case MouseEncoding::Default:
        // One byte holds up to 255, so only columns and rows 0 to 222 fit.
        if (x + 32 > 255 || y + 32 > 255) {
            return {};
        }
        return std::string("\x1b[M") + char(code + 32) + char(x + 32) + char(y + 32);
    }
    return {};
}

} // namespace welmo::term
