#pragma once
// The headless terminal: an xterm-compatible emulator of a given size with main and alternate
// screens and a scrollback. Output is fed in any chunks; the screen, modes and cursor are read
// back; answers to the program and encoded input go out through the delegate.

#include "term/engine/Attribute.hpp"
#include "term/engine/Charset.hpp"
#include "term/engine/GraphemeTable.hpp"
#include "term/engine/KeyEncoder.hpp"
#include "term/engine/LineRing.hpp"
#include "term/engine/Modes.hpp"
#include "term/engine/MouseEncoder.hpp"
#include "term/engine/Parser.hpp"
#include "term/engine/TerminalDelegate.hpp"

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace welmo::term {

struct Hyperlink {
    std::string params; // the key=value list of OSC 8
    std::string uri;
};

class Terminal : private ParserHandler {
public:
    // Sizes beyond these are clamped: a cell grid of that size is already hundreds of megabytes.
    static constexpr int kMaxColumns = 4096;
    static constexpr int kMaxRows = 2048;
    // Links beyond these are shown as plain text: a program cannot grow the table without bound,
    // and an id once given never points to another address.
    static constexpr size_t kMaxHyperlinks = 8192;
    static constexpr size_t kMaxUriLength = 2048;
    static constexpr size_t kMaxLinkParamsLength = 256;

    using OscHandler = std::function<void(std::string_view payload)>;

    Terminal(int cols, int rows, size_t scrollbackLines, TerminalDelegate* delegate = nullptr);
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    void setDelegate(TerminalDelegate* delegate) { delegate_ = delegate; }

    // Output of the program, in any chunks.
    void feed(std::string_view bytes) { parser_.feed(bytes); }
    void resize(int cols, int rows);
    // The initial state: screens and scrollback emptied, modes, attributes, margins and tab stops
    // reset. Palette, default colours, the configured cursor style and the scrollback size stay.
    void reset();

    int cols() const { return cols_; }
    int rows() const { return rows_; }
    bool isAlternateScreen() const { return active_ == &alt_; }
    const Modes& modes() const { return modes_; }
    Attribute defaultAttribute() const { return {}; }

    // Lines of the active buffer by buffer index: 0 is the oldest line kept.
    size_t lineCount() const { return active_->size(); }
    // The buffer index of the first line of the live screen (the number of scrollback lines).
    size_t screenTop() const { return active_->screenTop(); }
    const Line* line(size_t index) const { return index < active_->size() ? &active_->at(index) : nullptr; }
    // Where the line with this id is now, looked up from the oldest line on; none once it is gone.
    std::optional<size_t> rowOfLine(LineId id) const;

    // The cursor on the live screen, from 0.
    int cursorColumn() const { return col_; }
    int cursorRow() const { return row_; }
    CursorStyle cursorStyle() const { return cursorStyle_; }
    // The view's choice: becomes the current style and the one a reset or DECSCUSR 0 returns to.
    // The delegate hears of it only when the style really changes.
    void setCursorStyle(CursorStyle style);

    // The row shown at the top of the view; it follows the live screen until scrolled away.
    size_t topVisibleRow() const;
    // Clamped to the scrollback; the live screen's top row makes the view follow output again.
    void scrollTo(size_t row);

    // Text of the cells from (startCol, startRow) to (endCol, endRow), end column exclusive, the two
    // ends put in order; lines end in "\n" unless they wrapped, trailing blanks trimmed.
    std::string text(int startCol, size_t startRow, int endCol, size_t endRow) const;
    // One buffer line: trimmed of trailing blanks, or cut at a column; empty past the last line.
    std::string lineText(size_t row) const;
    std::string lineText(size_t row, int upToColumn) const;

    const std::string& title() const { return title_; }
    const Hyperlink* hyperlink(uint16_t id) const;

    // Colours: the 256-entry palette and the default foreground, background and cursor colours.
    Rgb paletteColor(int index) const { return palette_[size_t(index & 0xFF)]; }
    // Replaces entries 0-15 only when exactly 16 colours are given; repaints in both cases.
    bool installPalette(const std::vector<Rgb16>& colors);
    Rgb foregroundColor() const { return foreground_; }
    Rgb backgroundColor() const { return background_; }
    Rgb cursorColor() const { return cursorColor_; }
    void setDefaultColors(Rgb foreground, Rgb background, Rgb cursor);

    size_t scrollbackLimit() const { return main_.maxScrollback(); }
    void setScrollbackLimit(size_t lines);

    // A handler that receives the payload after "<code>;" instead of the built-in handling.
    void registerOscHandler(int code, OscHandler handler);

    // Input, encoded for the current modes and sent through the delegate.
    void sendKey(const KeyEvent& event);
    void sendText(std::string_view text);
    void sendPaste(std::string_view text);
    // False when the program does not track this event (the view may use it itself).
    bool sendMouse(const MouseEvent& event);
    void sendFocus(bool focused);

private:
    struct SavedCursor {
        int col = 0;
        int row = 0;
        bool pendingWrap = false;
        Attribute pen;
        uint16_t link = 0;
        bool origin = false;
        std::array<Charset, 4> charsets{};
        int gl = 0;
    };

    // ParserHandler
    void printAscii(const char* text, size_t length) override;
    void print(const char32_t* codePoints, size_t count) override;
    void execute(uint8_t control) override;
    void escDispatch(const Sequence& seq) override;
    void csiDispatch(const Sequence& seq) override;
    void oscDispatch(std::string_view payload, bool bel) override;
    void dcsDispatch(const Sequence& seq, std::string_view data) override;

    // Printing (Terminal.cpp)
    void printCell(char32_t c, int width);
    void joinCluster(char32_t c);
    void wrapLine();
    Cell blank() const;
    Cell penCell() const;

    // Cursor and scrolling (TerminalEdit.cpp)
    void index();
    void reverseIndex();
    void scrollUp(int n);
    void scrollDown(int n);
    void moveTo(int col, int row);      // absolute, clamped to the screen
    void moveToOrigin(int col, int row); // CUP: relative to the margins under DECOM
    void moveRows(int delta);           // CUU/CUD: stops at the margins when inside them
    void tabForward(int n);
    void tabBackward(int n);
    void eraseInDisplay(int mode);
    void eraseInLine(int mode);
    void insertLines(int n);
    void deleteLines(int n);
    void setMargins(int top, int bottom);
    void resetTabStops();
    void saveCursor();
    void restoreCursor();
    void alignmentTest();
    void softReset();
    void hardReset();
    void answer(std::string_view bytes);

    // Modes (TerminalModes.cpp)
    void setMode(const Sequence& seq, bool on);
    void setPrivateMode(int mode, bool on);
    void requestMode(const Sequence& seq);
    void useAlternateScreen(bool on, bool clear);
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
    GraphemeTable graphemes_;
    LineId nextLineId_ = 0;
    int cols_;
    int rows_;
    LineRing main_;
    LineRing alt_;
    LineRing* active_;

    int col_ = 0;
    int row_ = 0;
    bool pendingWrap_ = false;
    Attribute pen_;
    uint16_t link_ = 0;
    int top_ = 0;
    int bottom_;
    std::vector<bool> tabStops_;
    std::array<Charset, 4> charsets_{};
    int gl_ = 0;
    SavedCursor savedMain_;
    SavedCursor savedAlt_;
    Modes modes_;
    CursorStyle cursorStyle_ = CursorStyle::BlinkingBlock;
    CursorStyle configuredCursorStyle_ = CursorStyle::BlinkingBlock;

    // The cell the last character went to, for combining marks that follow it.
    bool hasLast_ = false;
    int lastCol_ = 0;
    int lastRow_ = 0;
    char32_t repeatChar_ = 0; // for REP; 0 when there is none

    std::string title_;
    std::string iconTitle_;
    std::array<Rgb, 256> palette_;
    std::array<Rgb, 256> configuredPalette_;
    Rgb foreground_, background_, cursorColor_;
    Rgb configuredForeground_, configuredBackground_, configuredCursor_;
    std::vector<Hyperlink> hyperlinks_;
    std::map<std::pair<std::string, std::string>, uint16_t> hyperlinkIds_;
    std::unordered_map<int, OscHandler> oscHandlers_;

    bool following_ = true;
    uint64_t viewAnchor_ = 0; // dropped() + row of the top visible line while scrolled back
};

} // namespace welmo::term
