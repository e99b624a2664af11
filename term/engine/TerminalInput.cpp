// Keys, pastes, mouse and focus events encoded for the program's modes.
#include "term/engine/PasteEncoder.hpp"
#include "term/engine/Terminal.hpp"

namespace welmo::term {

void Terminal::sendKey(const KeyEvent& event) {
    std::string bytes = encodeKey(event, modes_);
    // An empty encoding sends nothing.
    if (!bytes.empty()) {
        answer(bytes);
    }
}

void Terminal::sendText(std::string_view text) {
    if (!text.empty()) {
        answer(text);
    }
}

void Terminal::sendPaste(std::string_view text) {
    answer(encodePaste(text, modes_.bracketedPaste));
}

bool Terminal::sendMouse(const MouseEvent& event) {
    std::string bytes = encodeMouse(event, modes_);
    // Nothing encoded means the program is not tracking this event.
    if (bytes.empty()) {
        return false;
    }
    answer(bytes);
    return true;
}

void Terminal::sendFocus(bool focused) {
    // Focus reports go out only under mode 1004.
    if (modes_.focusEvents) {
        answer(encodeFocus(focused));
    }
}

} // namespace welmo::term
