/*
 * Turns parsed program output into changes to the screen model, as the handler the parser calls
 * back with printable text, C0 controls, escape sequences and DCS strings. Printable text is first
 * mapped through the character set that SO or SI selected from the four designated sets. It is
 * then written to the screen in runs, and the last printed character is kept for REP. Queries are
 * answered through the delegate, and nothing is sent when there is none. Cursor save and restore
 * pair the screen's own saved cursor with a SavedModes slot for whichever screen is showing. A
 * soft reset keeps the screen contents; a hard reset clears the contents and the program's
 * colours.
 */
#include "term/engine/Terminal.hpp"

#include "term/engine/CharWidth.hpp"

#include <algorithm>

namespace welmo::term {
namespace {

// Entries 0-15 are copied from the fixed table, 16-231 form a six-level colour cube and 232-255 a
// grey ramp.
std::array<Rgb, 256> xtermPalette() {
    std::array<Rgb, 256> p{};
    const Rgb base[16] = {{0, 0, 0},       {205, 0, 0},   {0, 205, 0},   {205, 205, 0},
                          {0, 0, 238},     {205, 0, 205}, {0, 205, 205}, {229, 229, 229},
                          {127, 127, 127}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
                          {92, 92, 255},   {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
    std::copy(std::begin(base), std::end(base), p.begin());
    const uint8_t level[6] = {0, 95, 135, 175, 215, 255};
    for (int i = 0; i < 216; ++i) {
        // The red level comes from i / 36, green from (i / 6) % 6 and blue from i % 6. For
        // example, i = 41 gives level[1], level[0], level[5] = {95, 0, 255} at entry 57.
        p[size_t(16 + i)] = {level[i / 36], level[(i / 6) % 6], level[i % 6]};
    }
    for (int i = 0; i < 24; ++i) {
        // The grey value rises by 10 per step: entry 232 is 8 and entry 255 is 238, so it stays
        // inside uint8_t.
        auto v = uint8_t(8 + 10 * i);
        p[size_t(232 + i)] = {v, v, v};
    }
    return p;
}

} // namespace

// Members start in declaration order, so palette_ and the three colours are set before their
// configured copies take them. Those copies are what hardReset restores.
Terminal::Terminal(int cols, int rows, size_t scrollbackLines, TerminalDelegate* delegate)
    : delegate_(delegate), parser_(*this), screen_(cols, rows, scrollbackLines), palette_(xtermPalette()),
      configuredPalette_(palette_), foreground_{229, 229, 229}, background_{0, 0, 0}, cursorColor_{229, 229,
                                                                                                   229},
      configuredForeground_(foreground_), configuredBackground_(background_),
      configuredCursor_(cursorColor_) {}

// The whole span is written in one call only when GL holds plain ASCII; otherwise each byte is
// translated and written alone. It reads s[n - 1], so n must be at least 1.
void Terminal::printAscii(const char* s, size_t n) {
    Charset set = charsets_[size_t(gl_)];
    if (set != Charset::Ascii) {
        for (size_t i = 0; i < n; ++i) {
            // Set on every byte so that, after the loop, REP repeats the last translated
            // character.
            repeatChar_ = translate(set, char32_t(uint8_t(s[i])));
            screen_.write(repeatChar_, 1, modes_.autowrap, modes_.insert);
        }
        return;
    }
    screen_.writeAscii(s, n, modes_.autowrap, modes_.insert);
    repeatChar_ = char32_t(uint8_t(s[n - 1]));
}

void Terminal::print(const char32_t* cps, size_t count) {
    // Characters that take columns are written in runs; a mark the program gives no column ends a
    // run and joins the cell before the cursor.
    char32_t codes[256];
    uint8_t widths[256];
    size_t run = 0;
    // A run of one goes through write and a longer run through writeRun. Either way the run's last
    // code point becomes the character REP repeats, and the run is emptied.
    auto flush = [&] {
        if (run == 1) {
            screen_.write(codes[0], widths[0], modes_.autowrap, modes_.insert);
        } else if (run > 1) {
            screen_.writeRun(codes, widths, run, modes_.autowrap, modes_.insert);
        }
        if (run > 0) {
            repeatChar_ = codes[run - 1];
        }
        run = 0;
    };
    for (size_t i = 0; i < count; ++i) {
        char32_t c = cps[i];
        // Only code points below 0x80 pass through the selected character set; all others are
        // printed as they are.
        if (c < 0x80) {
            c = translate(charsets_[size_t(gl_)], c);
        }
        // Widths as the program counts them: a mark the program gives no column joins the cell
        // before the cursor; one it gives columns takes them, even inside a grapheme cluster.
        int width = charWidth(c);
        if (width < 0) {
            flush();
            repeatChar_ = 0; // a control that prints nothing ends what REP could repeat
            continue;
        }
        if (width == 0) {
            flush();
            screen_.joinMark(c);
            continue;
        }
        // A full buffer is flushed before the next code point is stored. So 300 printable code
        // points go out as runs of 256 and 44.
        if (run == std::size(codes)) {
            flush();
        }
        codes[run] = c;
        widths[run] = uint8_t(width);
        ++run;
    }
    flush();
}

// Unlisted controls are ignored. LF, VT and FF all index, and under newline mode they also return
// to column 0. SO selects G1 and SI selects G0.
void Terminal::execute(uint8_t c) {
    switch (c) {
    case 0x07:
        if (delegate_ != nullptr) {
            delegate_->bell();
        }
        break;
    case 0x08:
        screen_.backspace();
        break;
    case 0x09:
        screen_.tabForward(1);
        break;
    case 0x0A:
    case 0x0B:
    case 0x0C:
        screen_.index();
        if (modes_.newline) {
            screen_.carriageReturn();
        }
        break;
    case 0x0D:
        screen_.carriageReturn();
        break;
    case 0x0E:
        gl_ = 1;
        break;
    case 0x0F:
        gl_ = 0;
        break;
    default:
        break;
    }
}

void Terminal::escDispatch(const Sequence& seq) {
    char inter = seq.intermediate();
    // The intermediates (, ), * and + designate G0, G1, G2 and G3 in that order. For example, ESC
    // ) 0 stores charsetFor('0') in slot 1.
    if (inter == '(' || inter == ')' || inter == '*' || inter == '+') {
        charsets_[size_t(inter == '(' ? 0 : inter == ')' ? 1 : inter == '*' ? 2 : 3)] = charsetFor(seq.final);
        return;
    }
    if (inter == '#') {
        if (seq.final == '8') {
            screen_.alignmentTest();
        }
        return;
    }
    if (inter != 0) {
        return;
    }
    switch (seq.final) {
    case '7':
        saveCursor();
        break;
    case '8':
        restoreCursor();
        break;
    case 'D':
        screen_.index();
        break;
    case 'E':
        screen_.index();
        screen_.carriageReturn();
        break;
    case 'H':
        screen_.setTabStop();
        break;
    case 'M':
        screen_.reverseIndex();
        break;
    case 'c':
        // Unlike reset(), this leaves the parser's state as it is.
        hardReset();
        break;
    case '=':
        modes_.applicationKeypad = true;
        break;
    case '>':
        modes_.applicationKeypad = false;
        break;
    default:
        break;
    }
}

// Each reply starts with "1$r" for a known request. The rendition is always reported as "0m"
// whatever the pen holds. Margins are reported from 1: rows 0 to 23 come back as "1;24r".
void Terminal::dcsDispatch(const Sequence& seq, std::string_view data) {
    // DECRQSS for the rendition and the cursor style; other requests are answered "invalid".
    if (seq.final != 'q' || seq.intermediate() != '$') {
        return;
    }
    if (data == "m") {
        answer("\x1bP1$r0m\x1b\\");
    } else if (data == " q") {
        answer("\x1bP1$r" + std::to_string(int(cursorStyle_)) + " q\x1b\\");
    } else if (data == "r") {
        answer("\x1bP1$r" + std::to_string(screen_.marginTop() + 1) + ';' +
               std::to_string(screen_.marginBottom() + 1) + "r\x1b\\");
    } else {
        answer("\x1bP0$r\x1b\\");
    }
}

// Answers are dropped when no delegate is set.
void Terminal::answer(std::string_view bytes) {
    if (delegate_ != nullptr) {
        delegate_->send(bytes);
    }
}

// Under origin mode the row is taken from the top margin and clamped into the margins. With
// margins 5-10, row 20 becomes 25 and is clamped to 10. The column is passed on unchanged.
void Terminal::moveToOrigin(int col, int row) {
    if (modes_.origin) {
        screen_.moveTo(col,
                       std::clamp(row + screen_.marginTop(), screen_.marginTop(), screen_.marginBottom()));
    } else {
        screen_.moveTo(col, row);
    }
}

// The screen saves cursor and pen. The origin mode, designated sets and shift go into the slot of
// the screen now showing, so the main and alternate screens keep separate saves.
void Terminal::saveCursor() {
    screen_.saveCursor();
    SavedModes& s = isAlternateScreen() ? savedAlt_ : savedMain_;
    s = {modes_.origin, charsets_, gl_};
}

void Terminal::restoreCursor() {
    screen_.restoreCursor();
    const SavedModes& s = isAlternateScreen() ? savedAlt_ : savedMain_;
    modes_.origin = s.origin;
    charsets_ = s.charsets;
    gl_ = s.gl;
}

// Resets modes, margins, pen, link, character sets and both saved cursors. Screen contents,
// colours and titles stay.
void Terminal::softReset() {
    modes_.insert = false;
    modes_.origin = false;
    modes_.autowrap = true;
    modes_.cursorVisible = true;
    modes_.applicationCursor = false;
    modes_.applicationKeypad = false;
    screen_.resetMargins();
    screen_.pen() = {};
    screen_.setLink(0);
    charsets_ = {};
    gl_ = 0;
    screen_.resetSavedCursors();
    savedMain_ = {};
    savedAlt_ = {};
    screen_.setPendingWrap(false);
}

void Terminal::hardReset() {
    // Read before screen_.reset() switches to the main screen, so the delegate can be told that
    // the alternate screen was left.
    bool wasAlternate = isAlternateScreen();
    screen_.reset();
    repeatChar_ = 0;
    charsets_ = {};
    gl_ = 0;
    savedMain_ = {};
    savedAlt_ = {};
    modes_ = {};
    palette_ = configuredPalette_;
    foreground_ = configuredForeground_;
    background_ = configuredBackground_;
    cursorColor_ = configuredCursor_;
    // Clearing these marks makes the colour-set queries report the view's colours again.
    programColors_.reset();
    setCursorStyleFromProgram(configuredCursorStyle_);
    if (wasAlternate && delegate_ != nullptr) {
        delegate_->alternateScreenChanged(false);
    }
}

void Terminal::resize(int cols, int rows) {
    // The delegate hears only when the screen reports a change, and it gets the size the screen
    // settled on rather than the one asked for.
    if (screen_.resize(cols, rows) && delegate_ != nullptr) {
        delegate_->sizeChanged(screen_.cols(), screen_.rows());
    }
}

void Terminal::reset() {
    // The parser is reset first, so a half-read sequence cannot carry on into the fresh state.
    parser_.reset();
    hardReset();
}

} // namespace welmo::term
