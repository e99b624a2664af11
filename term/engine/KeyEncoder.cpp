/*
 * Turns a key event and the terminal's modes into the bytes the program reads, following xterm
 * conventions. Text keys go through the control mapping and then the ESC prefix for Alt or Meta.
 * Cursor keys and Home/End use CSI or SS3 letters, while editing keys and F5 to F12 use numbered
 * CSI ~ sequences. F1 to F4 use SS3 letters. Any modifier moves a letter key to the CSI 1;m form.
 */
#include "term/engine/KeyEncoder.hpp"

namespace welmo::term {
namespace {

// xterm's modifier parameter: 1 plus the bits of shift, alt, control and meta.
int modifierParameter(uint8_t m) {
    // For example, Shift with Control gives 1 + 1 + 4 = 6, so Shift+Control+Up sends ESC [1;6A.
    return 1 + ((m & Shift) ? 1 : 0) + ((m & Alt) ? 2 : 0) + ((m & Control) ? 4 : 0) + ((m & Meta) ? 8 : 0);
}

std::string cursorKey(char letter, uint8_t mods, bool application) {
    // With any modifier held, application cursor mode is ignored.
    if (mods != 0) {
        return "\x1b[1;" + std::to_string(modifierParameter(mods)) + letter;
    }
    // Application cursor mode sends ESC O A where normal mode sends ESC [ A.
    return std::string(application ? "\x1bO" : "\x1b[") + letter;
}

std::string tildeKey(int number, uint8_t mods) {
    std::string out = "\x1b[" + std::to_string(number);
    if (mods != 0) {
        // For example, Alt+Delete sends ESC [3;3~.
        out += ';' + std::to_string(modifierParameter(mods));
    }
    return out + '~';
}

std::string functionKey(char letter, uint8_t mods) {
    if (mods != 0) {
        return "\x1b[1;" + std::to_string(modifierParameter(mods)) + letter;
    }
    return std::string("\x1bO") + letter;
}

std::string controlCharacter(const std::string& text) {
    // Empty or multi-byte text is sent unchanged under Control.
    if (text.size() != 1) {
        return text;
    }
    char c = text[0];
    // Letters map to 1 through 26 in either case, so Control+c and Control+C both send 0x03.
    if (c >= 'a' && c <= 'z') {
        return std::string(1, char(c - 'a' + 1));
    }
    if (c >= 'A' && c <= 'Z') {
        return std::string(1, char(c - 'A' + 1));
    }
    // For example, Control+Space and Control+2 send NUL, Control+[ sends ESC, and Control+? sends
    // DEL. Other characters pass through unchanged.
    switch (c) {
    case '@':
    case ' ':
    case '2':
        return std::string(1, '\0');
    case '[':
    case '3':
        return "\x1b";
    case '\\':
    case '4':
        return "\x1c";
    case ']':
    case '5':
        return "\x1d";
    case '^':
    case '6':
        return "\x1e";
    case '_':
    case '/':
    case '7':
        return "\x1f";
    case '?':
    case '8':
        return "\x7f";
    default:
        return text;
    }
}

std::string withAlt(std::string bytes, uint8_t mods) {
    // Empty bytes stay empty, so a key with no text sends nothing, not even the ESC.
    if ((mods & (Alt | Meta)) != 0 && !bytes.empty()) {
        bytes.insert(bytes.begin(), '\x1b');
    }
    return bytes;
}

} // namespace

std::string encodeKey(const KeyEvent& e, const Modes& modes) {
    uint8_t mods = e.modifiers;
    switch (e.key) {
    case Key::Character:
        // The control mapping applies before the Alt prefix: Alt+Control+a sends ESC followed by
        // 0x01.
        return withAlt((mods & Control) ? controlCharacter(e.text) : e.text, mods);
    case Key::Enter:
        // Newline mode sends CR LF, with the Alt prefix before both bytes.
        return withAlt(modes.newline ? "\r\n" : "\r", mods);
    case Key::Tab:
        // Shift+Tab sends ESC [Z whatever other modifiers are held, with no Alt prefix.
        return (mods & Shift) ? "\x1b[Z" : withAlt("\t", mods);
    case Key::Backspace:
        // Control+Backspace sends BS (0x08); Backspace alone sends DEL.
        return withAlt((mods & Control) ? "\x08" : "\x7f", mods);
    case Key::Escape:
        return withAlt("\x1b", mods);
    case Key::Up:
        return cursorKey('A', mods, modes.applicationCursor);
    case Key::Down:
        return cursorKey('B', mods, modes.applicationCursor);
    case Key::Right:
        return cursorKey('C', mods, modes.applicationCursor);
    case Key::Left:
        return cursorKey('D', mods, modes.applicationCursor);
    case Key::Home:
        return cursorKey('H', mods, modes.applicationCursor);
    case Key::End:
        return cursorKey('F', mods, modes.applicationCursor);
    case Key::Insert:
        return tildeKey(2, mods);
    case Key::Delete:
        return tildeKey(3, mods);
    case Key::PageUp:
        return tildeKey(5, mods);
    case Key::PageDown:
        return tildeKey(6, mods);
    case Key::F1:
        return functionKey('P', mods);
    case Key::F2:
        return functionKey('Q', mods);
    case Key::F3:
        return functionKey('R', mods);
    case Key::F4:
        return functionKey('S', mods);
    case Key::F5:
        return tildeKey(15, mods);
    case Key::F6:
        return tildeKey(17, mods);
    case Key::F7:
        return tildeKey(18, mods);
    case Key::F8:
        return tildeKey(19, mods);
    case Key::F9:
        return tildeKey(20, mods);
    case Key::F10:
        return tildeKey(21, mods);
    case Key::F11:
        return tildeKey(23, mods);
    case Key::F12:
        return tildeKey(24, mods);
    }
    // Reached only for a value outside the enumeration, which sends no bytes.
    return {};
}

} // namespace welmo::term
