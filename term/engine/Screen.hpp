#pragma once
// The screen model: main and alternate buffers with the scrollback, cells, the cursor with its pen,
// scroll margins, tab stops, line ids, the cluster and link tables, and what views read of them
// (text, search, selection). It parses nothing: the emulator (Terminal) drives it.
//
// Work follows what changes: erasing, clearing and resetting cost a constant per line touched,
// whatever the width; deleting lines in a region moves each row once; a repeated character fills
// whole lines at once. Memory follows what is shown: blank cells at the end of a line are not
// stored, the alternate buffer exists once a program enters it, and narrower lines give memory back.

#include "term/engine/Attribute.hpp"
#include "term/engine/GraphemeTable.hpp"
#include "term/engine/LinkTable.hpp"
#include "term/engine/ScreenBuffer.hpp"
#include "term/engine/Selection.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace welmo::term {

class Screen {
  public:
    // Sizes beyond these are clamped.
    static constexpr int kMaxColumns = 4096;
    static constexpr int kMaxRows = 2048;

    Screen(int cols, int rows, size_t scrollbackLines);
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    int cols() const { return cols_; }
    int rows() const { return rows_; }
    // Clamped to the limits; false when the size stays. Rows leave through the scrollback or come
    // back from it; the cursor stays on its line; margins are reset.
    bool resize(int cols, int rows);

    // Buffers. The alternate buffer is made when first entered and kept (with its text) after.
    bool isAlternate() const { return active_ != &main_; }
    void useAlternate(bool on);
    void clearAlternate();
    bool hasAlternate() const { return alt_ != nullptr; }
    // A row of the main screen, also while the alternate one is in use.
    const Line& mainRow(int r) const { return main_.row(r); }
    // A row of the alternate screen, also while the main one is in use; none before it is made.
    const Line* alternateRow(int r) const { return alt_ ? &alt_->row(r) : nullptr; }

    // Lines of the active buffer by buffer index: 0 is the oldest line kept. A scrollback line's
    // pointer stays valid until the screen changes or three more scrollback lines are read.
    size_t lineCount() const { return active_->size(); }
    size_t screenTop() const { return active_->screenTop(); }
    const Line* line(size_t index) const { return active_->line(index); }
    std::optional<size_t> rowOfLine(LineId id) const { return active_->find(id); }
    // Line numbers of the active buffer: lines ever dropped plus the buffer index.
    LinePoint linePoint(BufferPoint p) const { return {active_->dropped() + p.row, p.col}; }
    // None once the line has left the buffer.
    std::optional<BufferPoint> bufferPoint(LinePoint p) const;
    size_t scrollbackLimit() const { return main_.scrollbackLimit(); }
    void setScrollbackLimit(size_t lines);

    // The cursor on the live screen, from 0, and the pen it writes with.
    int cursorColumn() const { return col_; }
    int cursorRow() const { return row_; }
    bool pendingWrap() const { return pendingWrap_; }
    void setPendingWrap(bool on) { pendingWrap_ = on; }
    void moveTo(int col, int row); // clamped to the screen; ends a pending wrap
    void moveRows(int delta);      // stops at the margins when it starts inside them
    void carriageReturn();
    void backspace();
    Attribute& pen() { return pen_; }
    const Attribute& pen() const { return pen_; }
    uint16_t link() const { return link_; }
    void setLink(uint16_t id) { link_ = id; }
    // Position, pending wrap, pen and link; one slot per buffer.
    struct SavedCursor {
        int col = 0;
        int row = 0;
        bool pendingWrap = false;
        Attribute pen;
        uint16_t link = 0;
        friend bool operator==(const SavedCursor&, const SavedCursor&) = default;
    };
    const SavedCursor& savedCursor(bool alternate) const { return alternate ? savedAlt_ : savedMain_; }
    void saveCursor();
    void restoreCursor();
    void resetSavedCursors();

    int marginTop() const { return top_; }
    int marginBottom() const { return bottom_; }
    // False (nothing changes) unless top < bottom on the screen.
    bool setMargins(int top, int bottom);
    void resetMargins();
    bool isTabStop(int col) const { return (tabStops_[size_t(col) / 64] >> (col % 64) & 1) != 0; }
    void setTabStop();
    void clearTabStop();
    void clearAllTabStops();
    void resetTabStops();
    void tabForward(int n);
    void tabBackward(int n);

    // Writing at the cursor with the pen.
    void write(char32_t c, int width, bool autowrap, bool insert);
    void writeAscii(const char* text, size_t length, bool autowrap, bool insert);
    // Characters each one or two columns wide (`widths`), left as write() one by one would leave
    // them, but a row's worth at a time.
    void writeRun(const char32_t* codes, const uint8_t* widths, size_t count, bool autowrap, bool insert);
    // `c` written `count` times, up to the end of the row.
    void repeat(char32_t c, int width, int count, bool autowrap, bool insert);
    // A zero-width mark joins the cell before the cursor (the cell under it after the last column
    // was written), whatever came between; at the first column it is dropped.
    void joinMark(char32_t mark);

    void index();
    void reverseIndex();
    void scrollUp(int n);
    void scrollDown(int n);
    void eraseInDisplay(int mode);
    void eraseInLine(int mode);
    void eraseCharacters(int n);
    void insertCharacters(int n);
    void deleteCharacters(int n);
    void insertLines(int n);
    void deleteLines(int n);
    void alignmentTest();
    // Back to the initial state: buffers and scrollback emptied, the alternate buffer and the
    // tables freed, cursor, pen, margins, tab stops and saved cursors reset.
    void reset();

    // The row shown at the top of the view; it follows the live screen until scrolled away.
    size_t topVisibleRow() const;
    void scrollTo(size_t row);

    // Text of the cells from (startCol, startRow) to (endCol, endRow), end column exclusive, the two
    // ends put in order; lines end in "\n" unless they wrapped, trailing blanks trimmed.
    std::string text(int startCol, size_t startRow, int endCol, size_t endRow) const;
    std::string lineText(size_t row) const;
    std::string lineText(size_t row, int upToColumn) const;

    // Forward: the first match starting at `from` or after it; backward: the last one starting
    // before it. Text that wrapped is searched as one line; a match covers whole cells. Case is
    // ignored by Unicode simple case folding.
    std::optional<SearchHit> search(std::string_view needle, BufferPoint from,
                                    SearchOptions options = {}) const;

    // Characters that belong to words besides letters and digits, for word selection.
    static constexpr std::u32string_view kWordPunctuation = U"_-./~+";
    std::optional<SelectionSpan> resolve(const Selection& selection,
                                         std::u32string_view wordPunctuation = kWordPunctuation) const;
    std::string selectedText(const Selection& selection,
                             std::u32string_view wordPunctuation = kWordPunctuation) const;

    // The link's id for the pen (0 when the table is full of links still shown).
    uint16_t internLink(std::string_view params, std::string_view uri);
    const Hyperlink* hyperlink(uint16_t id) const { return links_.get(id); }
    const GraphemeTable& graphemes() const { return graphemes_; }
    const LinkTable& links() const { return links_; }

    // Bytes of memory the screen holds (cells, scrollback, tables).
    size_t memoryUsage() const;

  private:
    Line& row(int r) { return active_->row(r); }
    void setTabStopAt(int col, bool on);
    Cell blank() const;
    Cell penCell() const;
    void wrapLine();
    std::optional<uint32_t> internCluster(std::u32string_view cluster);
    void collectClusters();
    void collectLinks();

    // Search and selection helpers (ScreenSearch.cpp).
    size_t logicalStart(size_t row) const;
    size_t logicalEnd(size_t row) const;
    BufferPoint wordEdge(BufferPoint p, int step, std::u32string_view punctuation) const;

    GraphemeTable graphemes_;
    LinkTable links_;
    LineId nextLineId_ = 0;
    int cols_;
    int rows_;
    ScreenBuffer main_;
    std::unique_ptr<ScreenBuffer> alt_;
    ScreenBuffer* active_;

    int col_ = 0;
    int row_ = 0;
    bool pendingWrap_ = false; // the last column was written; the next character wraps if autowrap is on
    Attribute pen_;
    uint16_t link_ = 0;
    int top_ = 0;
    int bottom_;
    // One bit per column, 64 to a word; reset writes the every-eighth-column pattern a word at a time.
    std::vector<uint64_t> tabStops_;
    SavedCursor savedMain_;
    SavedCursor savedAlt_;

    // Failed interns to let pass before looking for free ids again, after a look found few.
    size_t clusterRetryAfter_ = 0;
    size_t linkRetryAfter_ = 0;

    bool following_ = true;
    uint64_t viewAnchor_ = 0; // dropped() + row of the top visible line while scrolled back
};

} // namespace welmo::term
