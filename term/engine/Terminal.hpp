#pragma once
// The headless terminal: an xterm-compatible emulator that parses a program's output and drives a
// screen model (Screen) of a given size. Output is fed in any chunks; the screen, modes and cursor
// are read back; answers to the program and encoded input go out through the delegate.

#include "term/engine/Charset.hpp"
#include "term/engine/KeyEncoder.hpp"
#include "term/engine/Modes.hpp"
#include "term/engine/MouseEncoder.hpp"
#include "term/engine/Parser.hpp"
#include "term/engine/Screen.hpp"
#include "term/engine/TerminalDelegate.hpp"

#include <array>
#include <bitset>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace welmo::term {

class Terminal : private ParserHandler {
  public:
    static constexpr int kMaxColumns = Screen::kMaxColumns;
    static constexpr int kMaxRows = Screen::kMaxRows;
    static constexpr size_t kMaxHyperlinks = LinkTable::kMaxLinks;
    static constexpr size_t kMaxUriLength = LinkTable::kMaxUriLength;
    static constexpr size_t kMaxLinkParamsLength = LinkTable::kMaxParamsLength;
    // Titles are cut to this many bytes (at a character's end), as terminals bound them.
    static constexpr size_t kMaxTitleLength = 4096;

    using OscHandler = std::function<void(std::string_view payload)>;

    Terminal(int cols, int rows, size_t scrollbackLines, TerminalDelegate* delegate = nullptr);
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    void setDelegate(TerminalDelegate* delegate) { delegate_ = delegate; }

    // Output of the program, in any chunks.
    void feed(std::string_view bytes) { parser_.feed(bytes); }
    // The start of a sequence or character that the output fed so far has left unfinished (see
    // Parser::pending); empty between them.
    std::string unfinishedSequence() const { return parser_.pending(); }
    void resize(int cols, int rows);
    // The initial state: screens and scrollback emptied, modes, attributes, margins and tab stops
    // reset. Palette, default colours, the configured cursor style and the scrollback size stay.
    void reset();

    // The screen model, for search and selection.
    const Screen& screen() const { return screen_; }

    int cols() const { return screen_.cols(); }
    int rows() const { return screen_.rows(); }
    bool isAlternateScreen() const { return screen_.isAlternate(); }
    const Modes& modes() const { return modes_; }
    Attribute defaultAttribute() const { return {}; }

    // Lines of the active buffer by buffer index: 0 is the oldest line kept. A scrollback line's
    // pointer stays valid until the terminal changes or three more scrollback lines are read.
    size_t lineCount() const { return screen_.lineCount(); }
    // The buffer index of the first line of the live screen (the number of scrollback lines).
    size_t screenTop() const { return screen_.screenTop(); }
    const Line* line(size_t index) const { return screen_.line(index); }
    // Where the line with this id is now; none once it is gone.
    std::optional<size_t> rowOfLine(LineId id) const { return screen_.rowOfLine(id); }

    // The cursor on the live screen, from 0.
    int cursorColumn() const { return screen_.cursorColumn(); }
    int cursorRow() const { return screen_.cursorRow(); }
    CursorStyle cursorStyle() const { return cursorStyle_; }
    // The view's choice: becomes the current style and the one a reset or DECSCUSR 0 returns to.
    // The delegate hears of it only when the style really changes.
    void setCursorStyle(CursorStyle style);

    // The row shown at the top of the view; it follows the live screen until scrolled away.
    size_t topVisibleRow() const { return screen_.topVisibleRow(); }
    // Clamped to the scrollback; the live screen's top row makes the view follow output again.
    void scrollTo(size_t row) { screen_.scrollTo(row); }

    // Text of the cells from (startCol, startRow) to (endCol, endRow), end column exclusive, the two
    // ends put in order; lines end in "\n" unless they wrapped, trailing blanks trimmed.
    std::string text(int startCol, size_t startRow, int endCol, size_t endRow) const {
        return screen_.text(startCol, startRow, endCol, endRow);
    }
    // One buffer line: trimmed of trailing blanks, or cut at a column; empty past the last line.
    std::string lineText(size_t row) const { return screen_.lineText(row); }
    std::string lineText(size_t row, int upToColumn) const { return screen_.lineText(row, upToColumn); }

    const std::string& title() const { return title_; }
    const Hyperlink* hyperlink(uint16_t id) const { return screen_.hyperlink(id); }

    // Colours: the 256-entry palette and the default foreground, background and cursor colours.
    Rgb paletteColor(int index) const { return palette_[size_t(index & 0xFF)]; }
    // Replaces entries 0-15 only when exactly 16 colours are given; repaints in both cases.
    bool installPalette(const std::vector<Rgb16>& colors);
    Rgb foregroundColor() const { return foreground_; }
    Rgb backgroundColor() const { return background_; }
    Rgb cursorColor() const { return cursorColor_; }
    void setDefaultColors(Rgb foreground, Rgb background, Rgb cursor);
    // Whether the colour is the program's (OSC 4, 10, 11, 12) rather than the view's, which a reset
    // goes back to: a program may set a colour to the view's value of another terminal.
    bool paletteColorSet(int index) const { return programColors_[size_t(index & 0xFF)]; }
    bool foregroundColorSet() const { return programColors_[kForegroundSet]; }
    bool backgroundColorSet() const { return programColors_[kForegroundSet + 1]; }
    bool cursorColorSet() const { return programColors_[kForegroundSet + 2]; }

    size_t scrollbackLimit() const { return screen_.scrollbackLimit(); }
    void setScrollbackLimit(size_t lines) { screen_.setScrollbackLimit(lines); }

    // A handler that receives the payload after "<code>;" instead of the built-in handling.
    void registerOscHandler(int code, OscHandler handler);

    // Input, encoded for the current modes and sent through the delegate.
    void sendKey(const KeyEvent& event);
    void sendText(std::string_view text);
    void sendPaste(std::string_view text);
    // False when the program does not track this event (the view may use it itself).
    bool sendMouse(const MouseEvent& event);
    void sendFocus(bool focused);

    // Bytes of memory the terminal holds: the screen model, the parser's buffer and the titles.
    size_t memoryUsage() const;

    // The character sets designated as G0-G3 and the one in use (1 after SO, 0 after SI).
    const std::array<Charset, 4>& charsets() const { return charsets_; }
    int shiftedSet() const { return gl_; }

    // What DECSC saves besides the screen's cursor and pen.
    struct SavedModes {
        bool origin = false;
        std::array<Charset, 4> charsets{};
        int gl = 0;
        friend bool operator==(const SavedModes&, const SavedModes&) = default;
    };
    // What DECSC last saved on the main or the alternate screen.
    const SavedModes& savedModes(bool alternate) const { return alternate ? savedAlt_ : savedMain_; }

  private:
    // ParserHandler
    void printAscii(const char* text, size_t length) override;
    void print(const char32_t* codePoints, size_t count) override;
    void execute(uint8_t control) override;
    void escDispatch(const Sequence& seq) override;
    void csiDispatch(const Sequence& seq) override;
    void oscDispatch(std::string_view payload, bool bel) override;
    void dcsDispatch(const Sequence& seq, std::string_view data) override;

    void moveToOrigin(int col, int row); // CUP: relative to the margins under DECOM
    void saveCursor();
    void restoreCursor();
    void softReset();
    void hardReset();
    void answer(std::string_view bytes);

    // Modes (TerminalModes.cpp)
    void setMode(const Sequence& seq, bool on);
    void setPrivateMode(int mode, bool on);
    void requestMode(const Sequence& seq);
    // Clearing clears the alternate screen before the delegate hears of a switch.
    void useAlternateScreen(bool on, bool clear = false);
    void setCursorStyleFromProgram(CursorStyle style);

    // CSI and reports (TerminalCsi.cpp)
    void deviceStatus(const Sequence& seq);
    void windowOp(const Params& p);

    // OSC (TerminalOsc.cpp)
    void setTitle(std::string_view text, bool window, bool icon);
    void paletteOsc(std::string_view rest, bool bel, bool reset);
    void dynamicColorOsc(int code, std::string_view rest, bool bel);
    void clipboardOsc(std::string_view rest, bool bel);
    void hyperlinkOsc(std::string_view rest);
    Rgb& dynamicColor(int code);

    TerminalDelegate* delegate_;
    Parser parser_;
    Screen screen_;
    Modes modes_;
    std::array<Charset, 4> charsets_{};
    int gl_ = 0;
    SavedModes savedMain_;
    SavedModes savedAlt_;
    CursorStyle cursorStyle_ = CursorStyle::BlinkingBlock;
    CursorStyle configuredCursorStyle_ = CursorStyle::BlinkingBlock;
    char32_t repeatChar_ = 0; // for REP; 0 when there is none

    std::string title_;
    std::string iconTitle_;
    std::array<Rgb, 256> palette_;
    std::array<Rgb, 256> configuredPalette_;
    Rgb foreground_, background_, cursorColor_;
    Rgb configuredForeground_, configuredBackground_, configuredCursor_;
    // The palette's entries, then the foreground, background and cursor colours, that hold what the
    // program set.
    static constexpr size_t kForegroundSet = 256;
    std::bitset<259> programColors_;
    std::unordered_map<int, OscHandler> oscHandlers_;
};

} // namespace welmo::term
