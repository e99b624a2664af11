// Set and reset mode (ANSI and DEC private), mode requests and the alternate screen.
#include "term/engine/Terminal.hpp"

namespace welmo::term {

// Every parameter is applied in turn. A prefix other than '?' or none is ignored, and among ANSI
// modes only 4 (insert) and 20 (newline) are known.
void Terminal::setMode(const Sequence& seq, bool on) {
    const Params& p = seq.params;
    for (int i = 0; i < p.count; ++i) {
        int mode = p.get(i, 0);
        if (seq.prefix == '?') {
            setPrivateMode(mode, on);
        } else if (seq.prefix == 0) {
            if (mode == 4) {
                modes_.insert = on;
            } else if (mode == 20) {
                modes_.newline = on;
            }
        }
    }
}

void Terminal::setPrivateMode(int mode, bool on) {
    switch (mode) {
    case 1:
        modes_.applicationCursor = on;
        break;
    case 5:
        modes_.reverseVideo = on;
        break;
    case 6:
        modes_.origin = on;
        // Both setting and resetting origin mode home the cursor.
        moveToOrigin(0, 0);
        break;
    case 7:
        modes_.autowrap = on; // a cursor waiting at the last column still waits, as in xterm
        break;
    case 9:
        // The tracking modes share one field. Setting one replaces another, and resetting any
        // turns tracking off: ?1003h then ?1000l leaves it Off.
        modes_.mouseTracking = on ? MouseTracking::X10 : MouseTracking::Off;
        break;
    case 12:
        modes_.cursorBlinking = on;
        break;
    case 25:
        modes_.cursorVisible = on;
        break;
    case 47:
        useAlternateScreen(on);
        break;
    case 66:
        modes_.applicationKeypad = on;
        break;
    case 1000:
        modes_.mouseTracking = on ? MouseTracking::Normal : MouseTracking::Off;
        break;
    case 1002:
        modes_.mouseTracking = on ? MouseTracking::ButtonEvent : MouseTracking::Off;
        break;
    case 1003:
        modes_.mouseTracking = on ? MouseTracking::AnyEvent : MouseTracking::Off;
        break;
    case 1004:
        modes_.focusEvents = on;
        break;
    case 1005:
    case 1006:
    case 1015: {
        MouseEncoding e = mode == 1005   ? MouseEncoding::Utf8
                          : mode == 1006 ? MouseEncoding::Sgr
                                         : MouseEncoding::Urxvt;
        // A reset drops the encoding only if it is the one in force: ?1006h then ?1005l keeps Sgr.
        if (on) {
            modes_.mouseEncoding = e;
        } else if (modes_.mouseEncoding == e) {
            modes_.mouseEncoding = MouseEncoding::Default;
        }
        break;
    }
    case 1007:
        modes_.alternateScroll = on;
        break;
    case 1047:
        // Reset clears the alternate screen before leaving it.
        if (!on && isAlternateScreen()) {
            screen_.clearAlternate();
        }
        useAlternateScreen(on);
        break;
    case 1048:
        if (on) {
            saveCursor();
        } else {
            restoreCursor();
        }
        break;
    case 1049:
        // As xterm, whichever screen is showing: set saves the cursor (in the slot of the screen it
        // is on) and clears the alternate screen; reset restores the main screen's saved cursor.
        if (on) {
            saveCursor();
            useAlternateScreen(true, true);
        } else {
            useAlternateScreen(false);
            restoreCursor();
        }
        break;
    case 2004:
        modes_.bracketedPaste = on;
        break;
    default:
        break;
    }
}

// The change is measured before switching, so the delegate hears only of a real switch, and only
// after any clearing.
void Terminal::useAlternateScreen(bool on, bool clear) {
    bool change = on != isAlternateScreen();
    screen_.useAlternate(on);
    if (on && clear) {
        screen_.clearAlternate(); // also when already there
    }
    if (change && delegate_ != nullptr) {
        delegate_->alternateScreenChanged(on);
    }
}

// Replies are "?mode;value$y", or the same without '?' for ANSI modes. For example, ?25 with a
// visible cursor gives "\x1b[?25;1$y". The modes 47, 1047 and 1049 all report whether the
// alternate screen is showing.
void Terminal::requestMode(const Sequence& seq) {
    int mode = seq.params.get(0, 0);
    // 1 set, 2 reset, 0 unknown.
    auto state = [](bool on) { return on ? 1 : 2; };
    int value = 0;
    if (seq.prefix == '?') {
        switch (mode) {
        case 1:
            value = state(modes_.applicationCursor);
            break;
        case 5:
            value = state(modes_.reverseVideo);
            break;
        case 6:
            value = state(modes_.origin);
            break;
        case 7:
            value = state(modes_.autowrap);
            break;
        case 9:
            value = state(modes_.mouseTracking == MouseTracking::X10);
            break;
        case 12:
            value = state(modes_.cursorBlinking);
            break;
        case 25:
            value = state(modes_.cursorVisible);
            break;
        case 47:
        case 1047:
        case 1049:
            value = state(isAlternateScreen());
            break;
        case 66:
            value = state(modes_.applicationKeypad);
            break;
        case 1000:
            value = state(modes_.mouseTracking == MouseTracking::Normal);
            break;
        case 1002:
            value = state(modes_.mouseTracking == MouseTracking::ButtonEvent);
            break;
        case 1003:
            value = state(modes_.mouseTracking == MouseTracking::AnyEvent);
            break;
        case 1004:
            value = state(modes_.focusEvents);
            break;
        case 1005:
            value = state(modes_.mouseEncoding == MouseEncoding::Utf8);
            break;
        case 1006:
            value = state(modes_.mouseEncoding == MouseEncoding::Sgr);
            break;
        case 1015:
            value = state(modes_.mouseEncoding == MouseEncoding::Urxvt);
            break;
        case 1007:
            value = state(modes_.alternateScroll);
            break;
        case 2004:
            value = state(modes_.bracketedPaste);
            break;
        default:
            break;
        }
        answer("\x1b[?" + std::to_string(mode) + ';' + std::to_string(value) + "$y");
        return;
    }
    // Only modes 4 and 20 are known without a prefix; any other reports 0.
    if (mode == 4) {
        value = state(modes_.insert);
    } else if (mode == 20) {
        value = state(modes_.newline);
    }
    answer("\x1b[" + std::to_string(mode) + ';' + std::to_string(value) + "$y");
}

} // namespace welmo::term
