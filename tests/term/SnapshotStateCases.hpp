#pragma once
// What a terminal's state looks like to a program that goes on writing to it, as text to compare,
// and the cases where a screen snapshot must hand that state on: a program wrote `prefix`, a
// window attached (the snapshot of the prefix), and the program then wrote `rest`. Shared by the
// engine's, the mirror command's and the pane's tests.

#include "term/engine/Terminal.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace welmo::snapshot_cases {

inline std::string colorText(term::Color c) {
    return std::to_string(int(c.kind())) + ":" + std::to_string(c.bits() & 0xFFFFFF);
}

inline std::string attributeText(const term::Attribute& a) {
    return colorText(a.foreground) + "/" + colorText(a.background) + "/" + std::to_string(a.style);
}

// A cell that shows nothing: a space or NUL on the default background with no line drawn
// across it (underline, crossed out) and not inverse. Its colour, boldness and the like show only
// on a character.
inline bool looksBlank(const term::Cell& c) {
    using namespace term;
    return (c.code == 0 || c.code == U' ') && c.background.isDefault() &&
           !(c.style & (Inverse | Underline | CrossedOut));
}

// A row's cells, blank cells all alike as the snapshot draws them, and whether it wrapped into the
// next row (which copying text across it shows). The bottom row's mark is left out: it wraps into
// no row of the screen, and a snapshot, drawn without margins, cannot leave one there.
inline std::string rowState(const term::Line* line, int cols, bool bottom) {
    using namespace term;
    std::string row;
    std::string blanks;
    for (int c = 0; line != nullptr && c < cols; ++c) {
        const Cell& cell = line->cell(c);
        if (looksBlank(cell)) {
            blanks += '.';
            continue;
        }
        // A never-written cell shows as a space, as the snapshot writes it.
        row += blanks + "[" + (cell.code == 0 ? std::string(" ") : line->cellText(c)) + " " +
               std::to_string(cell.width) + " " + attributeText(cell.attribute()) + "]";
        blanks.clear();
    }
    if (line != nullptr && line->isWrapped() && !bottom) {
        row += " wrapped";
    }
    return row;
}

// Whether a bottom row (of the live screen, or of the main screen under the alternate one) is
// marked as wrapped: the mark is not carried, and output that scrolls it up then shows it.
inline bool bottomRowWrapped(const term::Terminal& t) {
    const term::Line* bottom = t.line(t.screenTop() + size_t(t.rows() - 1));
    return (bottom != nullptr && bottom->isWrapped()) ||
           (t.isAlternateScreen() && t.screen().mainRow(t.rows() - 1).isWrapped());
}

// The live screen's rows (and the main screen's under the alternate one), the cursor, the modes,
// margins, pen, character sets and the saved cursors that still matter.
inline std::string stateOf(const term::Terminal& t) {
    using namespace term;
    std::string out;
    for (int r = 0; r < t.rows(); ++r) {
        out += "row " + std::to_string(r) + ": " +
               rowState(t.line(t.screenTop() + size_t(r)), t.cols(), r == t.rows() - 1) + "\n";
    }
    for (int r = 0; t.isAlternateScreen() && r < t.rows(); ++r) {
        out += "main row " + std::to_string(r) + ": " +
               rowState(&t.screen().mainRow(r), t.cols(), r == t.rows() - 1) + "\n";
    }
    const Screen& s = t.screen();
    const Modes& m = t.modes();
    auto flag = [&](const char* name, bool on) { out += std::string(name) + "=" + (on ? "1 " : "0 "); };
    out += "cursor " + std::to_string(t.cursorColumn()) + "," + std::to_string(t.cursorRow()) +
           (s.pendingWrap() ? " waiting to wrap" : "") + "\n";
    flag("alternate", t.isAlternateScreen());
    flag("appCursor", m.applicationCursor);
    flag("appKeypad", m.applicationKeypad);
    flag("paste", m.bracketedPaste);
    flag("focus", m.focusEvents);
    out += "mouse=" + std::to_string(int(m.mouseTracking)) + "/" + std::to_string(int(m.mouseEncoding)) + " ";
    flag("visible", m.cursorVisible);
    flag("blinking", m.cursorBlinking);
    flag("origin", m.origin);
    flag("autowrap", m.autowrap);
    flag("reverse", m.reverseVideo);
    flag("insert", m.insert);
    flag("newline", m.newline);
    flag("altScroll", m.alternateScroll);
    out += "style=" + std::to_string(int(t.cursorStyle())) + "\n";
    out += "margins " + std::to_string(s.marginTop()) + "-" + std::to_string(s.marginBottom()) + " pen " +
           attributeText(s.pen()) + " charsets";
    for (Charset c : t.charsets()) {
        out += " " + std::to_string(int(c));
    }
    out += " shifted " + std::to_string(t.shiftedSet()) + "\ntab stops";
    for (int c = 0; c < t.cols(); ++c) {
        if (s.isTabStop(c)) {
            out += " " + std::to_string(c);
        }
    }
    out += "\n";
    // The main screen's saved cursor is what leaving the alternate screen restores.
    for (bool alternate : {false, true}) {
        if (alternate && !t.isAlternateScreen()) {
            continue;
        }
        const Screen::SavedCursor& c = s.savedCursor(alternate);
        const Terminal::SavedModes& sm = t.savedModes(alternate);
        out += std::string(alternate ? "saved on the alternate screen " : "saved on the main screen ") +
               std::to_string(c.col) + "," + std::to_string(c.row) + (c.pendingWrap ? " waiting" : "") +
               " pen " + attributeText(c.pen) + " origin " + std::to_string(sm.origin) + " charsets";
        for (Charset cs : sm.charsets) {
            out += " " + std::to_string(int(cs));
        }
        out += " shifted " + std::to_string(sm.gl) + "\n";
    }
    return out;
}

// Equal states, or the lines where they differ.
inline ::testing::AssertionResult sameState(const std::string& actual, const std::string& expected) {
    if (actual == expected) {
        return ::testing::AssertionSuccess();
    }
    std::istringstream a(actual), e(expected);
    std::string la, le;
    auto failure = ::testing::AssertionFailure();
    while (std::getline(e, le)) {
        if (!std::getline(a, la)) {
            la = "<none>";
        }
        if (la != le) {
            failure << "\n  got:      " << la << "\n  expected: " << le;
        }
    }
    return failure;
}

// A window that attaches right after printed text, or inside the REP sequence that follows it,
// has no character to repeat: the snapshot's last character is not the program's. For a cut there,
// the stream as that window draws it, the REP repeating nothing; none for a cut elsewhere.
inline std::optional<std::string> repeatAround(const std::string& stream, size_t cut) {
    static const std::regex rep("\x1b\\[[0-9]*b");
    for (std::sregex_iterator m(stream.begin(), stream.end(), rep), end; m != end; ++m) {
        auto from = size_t(m->position());
        if (cut >= from && cut < from + size_t(m->length())) {
            // Any sequence that does nothing stands in its place.
            return stream.substr(0, from) + "\x1b[?0h" + stream.substr(from + size_t(m->length()));
        }
    }
    return std::nullopt;
}

struct Case {
    const char* name;
    std::string prefix; // written before the window attaches
    std::string rest;   // written after
};

inline std::vector<Case> cases() {
    std::string seven;
    for (int i = 1; i <= 7; ++i) {
        seven += std::to_string(i) + "\r\n";
    }
    return {
        {"a red background in the pen", "ab\x1b[41m", "X\x1b[K"},
        {"a bold underlined true-colour pen", "ab\x1b[1;4;38;2;1;2;3m", "X"},
        {"line drawing designated as G0", "ab\x1b(0", "lqqk"},
        {"line drawing as G1, shifted out", "ab\x1b)0\x0e", "lqqk\x0fq"},
        {"line drawing as G1, shifted back in", "ab\x1b)0\x0e\x0f", "q\x0eq"},
        {"a scroll region", seven + "\x1b[1;5r", "\x1b[5;1H\nX"},
        {"origin mode in a scroll region", seven + "\x1b[2;5r\x1b[?6h\x1b[2;3H", "O\x1b[1;1HP\x1b[9;1H\nQ"},
        {"mouse tracking as mc asks", "\x1b[?1002h\x1b[?1006h$ ", ""},
        {"every mouse motion, UTF-8 coordinates", "\x1b[?1003h\x1b[?1005h", ""},
        {"presses only, urxvt coordinates", "\x1b[?9h\x1b[?1015h", ""},
        {"clicks and focus reports", "\x1b[?1000h\x1b[?1004h", ""},
        {"a hidden cursor", "\x1b[?25lwork", "ing"},
        {"a blinking bar cursor", "\x1b[?12h\x1b[5 q", ""},
        {"reverse screen", "\x1b[?5h", ""},
        {"autowrap off", "\x1b[?7l", std::string(85, 'x')},
        {"autowrap off at the right edge", "\x1b[?7l" + std::string(80, 'y'), "Z"},
        {"tab stops the program set", "\x1b[3g\x1b[5G\x1bH\x1b[12G\x1bH\r", "\ta\tb\tc"},
        {"a tab stop cleared", "\x1b[9G\x1b[g\r", "\ta"},
        {"insert mode", "abc\x1b[4h\x1b[1;2H", "X"},
        {"the application keypad and cursor keys", "\x1b=\x1b[?1h", ""},
        {"newline mode", "\x1b[20habc", "\ndef"},
        {"wheel as arrows on the alternate screen", "\x1b[?1007h", ""},
        {"the cursor saved by ESC 7 with its pen and character set",
         "\x1b[5;10H\x1b[31m\x1b(0\x1b"
         "7\x1b[m\x1b(B\x1b[1;1Hab",
         "\x1b"
         "8q"},
        {"the cursor saved by CSI s", "\x1b[3;4H\x1b[s\x1b[10;1H", "\x1b[uX"},
        {"a saved cursor waiting to wrap",
         std::string(80, 's') + "\x1b"
                                "7\x1b[5;1H",
         "\x1b"
         "8W"},
        {"a wait to wrap restored with autowrap off",
         std::string(80, 's') + "\x1b"
                                "7\x1b[?7l\x1b[5;1H\x1b"
                                "8",
         "\x1b[?7hW"},
        {"a saved cursor under origin mode",
         "\x1b[3;9r\x1b[?6h\x1b[2;2H\x1b"
         "7\x1b[?6l\x1b[r\x1b[20;1H",
         "\x1b"
         "8\x1b[1;1HO"},
        {"the main screen and its cursor under the alternate screen",
         "shell\r\n$ vi\r\n\x1b[?1049h\x1b[5;5Hfull", "\x1b[?1049l$ back"},
        {"a pen and character set saved on entering the alternate screen",
         "\x1b[32m\x1b(0\x1b[?1049h\x1b[m\x1b(Bfull", "\x1b[?1049lq"},
        {"the cursor saved on the alternate screen",
         "\x1b[?1049h\x1b[4;4H\x1b"
         "7\x1b[1;1Hfull",
         "\x1b"
         "8X"},
        {"a cursor restored above the margins under origin mode",
         "\x1b[?6h\x1b"
         "7\x1b[5;24r\x1b"
         "8$ \x1b[2B",
         "X\r\nY\x1b[3AZ"},
        {"a cursor restored below the margins under origin mode",
         "\x1b[?6h\x1b[24;3H\x1b"
         "7\x1b[1;20r\x1b"
         "8X\x1b[2A",
         "Y\x1b[5BZ"},
        {"underlined blanks at the end of a line", "ab\x1b[4m   \x1b[0m", "\r\ncd"},
        {"a crossed-out blank alone on a line", "\x1b[9m \x1b[m\r\n", "x"},
        // Attached while the program was inside a sequence or a character: the rest finishes it.
        {"a colour cut inside its sequence", "ab\x1b[3", "1mRED\x1b[0m \xe4\xb8\xad"},
        {"a character cut between its bytes", "ab\x1b[31mRED\x1b[0m \xe4\xb8", "\xad"},
        {"a title cut short", "\x1b]2;a ti", "tle\x07$ "},
        {"a character set designation cut short", "ab\x1b(", "0lqqk\x1b(Bx"},
        {"everything at once",
         "\x1b[2;20r\x1b[?6h\x1b[3;3H\x1b[?1h\x1b[?2004h\x1b[?1002h\x1b[?1006h\x1b[?25l\x1b[4h\x1b)0\x0e\x1b["
         "7;33m",
         "lqk\x1b[1;1Hx"},
    };
}

} // namespace welmo::snapshot_cases
