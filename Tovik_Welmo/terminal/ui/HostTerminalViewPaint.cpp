// Painting of the pane: only the rows whose cells, cursor or selection changed since they were
// last painted, at most once per display frame (less often while painting is slow), from cached
// glyphs in runs of one font and colour.
#include "Tovik_Welmo/terminal/ui/HostTerminalView.hpp"

#include <QGlyphRun>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <cstring>

namespace welmo {

namespace {

// Shortest gap between paints in ordinary output; scheduleRepaint lengthens it to the flood frame
// or to four times the last paint's cost.
constexpr qint64 kFrameMs = 16;
// Output this soon after a key is taken as its echo.
constexpr qint64 kEchoMs = 250;

// A memo matches when it holds as many cells as the line stores and they are equal byte for byte;
// an empty memo matches a line that stores none.
bool sameCells(const std::vector<term::Cell>& memo, const term::Line& line) {
    size_t n = size_t(line.storedCount());
    return memo.size() == n &&
           (n == 0 || std::memcmp(memo.data(), line.stored(), n * sizeof(term::Cell)) == 0);
}

// Blends each channel, t=0 giving a and t=1 giving b; alpha is not carried, so the result is
// opaque. White and black at 0.5 give grey 0.5, 0.5, 0.5.
QColor mix(const QColor& a, const QColor& b, double t) {
    return QColor::fromRgbF(float(a.redF() * (1 - t) + b.redF() * t),
                            float(a.greenF() * (1 - t) + b.greenF() * t),
                            float(a.blueF() * (1 - t) + b.blueF() * t));
}

// Glyphs gathered for one draw call: one font, one colour.
struct GlyphBatch {
    std::vector<quint32> indexes;
    std::vector<QPointF> positions;
    // -1 matches no glyph's font index, so the first glyph starts a fresh batch; flushing the
    // empty one draws nothing.
    int font = -1;
    QRgb color = 0;

    // Positions are absolute widget coordinates, so the run is drawn at origin 0,0; the lists are
    // emptied even when nothing was drawn.
    void flush(QPainter& painter, const TerminalGlyphCache& cache) {
        if (!indexes.empty()) {
            QGlyphRun run;
            run.setRawFont(cache.rawFont(uint16_t(font)));
            run.setRawData(indexes.data(), positions.data(), int(indexes.size()));
            painter.setPen(QColor::fromRgb(color));
            painter.drawGlyphRun(QPointF(0, 0), run);
        }
        indexes.clear();
        positions.clear();
    }
};

} // namespace

// Default takes the engine's foreground or background by the requested role, DefaultInverted the
// opposite one; palette entries come from the engine, direct colours as given.
QColor HostTerminalView::qcolor(term::Color color, bool foreground) const {
    term::Rgb rgb;
    switch (color.kind()) {
    case term::Color::Kind::Default:
        rgb = foreground ? engine_->foregroundColor() : engine_->backgroundColor();
        break;
    case term::Color::Kind::DefaultInverted:
        rgb = foreground ? engine_->backgroundColor() : engine_->foregroundColor();
        break;
    case term::Color::Kind::Palette:
        rgb = engine_->paletteColor(color.index());
        break;
    case term::Color::Kind::Direct:
        rgb = color.rgb();
        break;
    }
    return QColor(rgb.red, rgb.green, rgb.blue);
}

// The first row stretches up to 0 and the last down to the widget's bottom so the padding repaints
// with them; the scroll bar's width is left out. With padding 4 and cell height 20, row 1 of 24
// spans y 24 to 44.
QRect HostTerminalView::rowRect(int row) const {
    int bar = scrollBar_->sizeHint().width();
    int top = int(kPadding + row * cellHeight_);
    int bottom = int(kPadding + (row + 1) * cellHeight_);
    if (row == 0) {
        top = 0;
    }
    if (row == engine_->rows() - 1) {
        bottom = height();
    }
    return QRect(0, top, width() - bar, bottom - top);
}

// Only one repaint is pending at a time; later requests return until flushDamage clears the flag.
// Outside a flood, a last paint cost of 10 ms gives max(16, 40) = 40 ms, and 15 ms after that
// paint the timer is set for 25 ms; past the interval it fires at once.
void HostTerminalView::scheduleRepaint(bool flood) {
    if (repaintPending_) {
        return;
    }
    repaintPending_ = true;
    // Whatever else asks for a paint while a flood goes on (the cursor's blink) waits for its frame.
    flood =
        flood || (flooding_ && lastOutput_ && msSince(*lastOutput_) - paintedSinceOutput_ < kFloodFrameMs);
    qint64 interval = std::max(flood ? kFloodFrameMs : kFrameMs, 4 * lastPaintCost_);
    qint64 waited = msSince(lastPaint_);
    startRepaintTimer(waited >= interval ? 0 : interval - waited);
}

// The due time is kept so repaintTimerFired can tell how late the timer was delivered.
void HostTerminalView::startRepaintTimer(qint64 delay) {
    repaintDue_ = clock_() + std::chrono::milliseconds(delay);
    repaintTimer_.start(int(delay));
}

void HostTerminalView::repaintTimerFired() {
    // The output that did not come while the loop was late for this paint was held up, not paused.
    auto lateSince = lastOutput_ ? std::max(repaintDue_, *lastOutput_) : repaintDue_;
    // Due at 100 ms, last output at 90 ms, fired at 130 ms: 30 ms is added; had output come at 120
    // ms, only 10 ms.
    paintedSinceOutput_ += std::max<qint64>(0, msSince(lateSince));
    flushDamage();
}

qint64 HostTerminalView::msSince(std::chrono::steady_clock::time_point since) const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock_() - since).count();
}

void HostTerminalView::expectEcho() {
    echoDue_ = true;
    sinceKey_.restart();
    // Should no echo come (a program that reads without echoing), the next frame shows the key's
    // own changes; painting them now would only hold the echo back behind a frame.
    if (!repaintPending_) {
        // With the flag set, scheduleRepaint returns early, so this timer is not replaced by one
        // it would start.
        repaintPending_ = true;
        startRepaintTimer(kFrameMs);
    }
}

// One-shot: the flag is cleared on the first call. Output within kEchoMs of the key is painted at
// once and true returned; output 300 ms after the key returns false and paints nothing.
bool HostTerminalView::paintEcho() {
    if (!echoDue_) {
        return false;
    }
    echoDue_ = false;
    if (sinceKey_.elapsed() > kEchoMs) {
        return false;
    }
    flushDamage();
    return true;
}

// memoTop_ of SIZE_MAX matches no top row, so the next flushDamage repaints the whole view.
void HostTerminalView::invalidateAll() {
    for (auto& m : memo_) {
        m.valid = false;
    }
    memoTop_ = SIZE_MAX;
    update();
}

void HostTerminalView::updateScrollBar() {
    updatingScrollBar_ = true;
    int top = int(engine_->screenTop());
    // The range runs from the first buffer row to the row where the live screen starts, the value
    // being the top visible row; one page is one screen of rows.
    scrollBar_->setRange(0, top);
    scrollBar_->setPageStep(engine_->rows());
    scrollBar_->setSingleStep(1);
    scrollBar_->setValue(int(engine_->topVisibleRow()));
    updatingScrollBar_ = false;
}

// An invalid memo counts as changed; a missing line is unchanged only against a memo with 0
// columns; otherwise width, tail and stored cells must all match.
bool HostTerminalView::rowChanged(int row, const term::Line* line) const {
    const RowMemo& m = memo_[size_t(row)];
    if (!m.valid) {
        return true;
    }
    if (line == nullptr) {
        return m.cols != 0;
    }
    return m.cols != line->cellCount() || !(m.tail == line->tail()) || !sameCells(m.cells, *line);
}

void HostTerminalView::remember(int row, const term::Line* line) {
    RowMemo& m = memo_[size_t(row)];
    m.valid = true;
    if (line == nullptr) {
        m.cols = 0;
        m.cells.clear();
        return;
    }
    m.cols = line->cellCount();
    m.tail = line->tail();
    m.cells.assign(line->stored(), line->stored() + line->storedCount());
}

// Paints at once, not through Qt's queued update. A new row count or scroll position invalidates
// every memo and repaints the whole view; otherwise the dirty region gathers rows whose content
// differs, the old and new cursor rows, and the rows of the old and new selection.
void HostTerminalView::flushDamage() {
    // This call is the paint the timer was waiting for, so the timer is cancelled.
    repaintTimer_.stop();
    repaintPending_ = false;
    updateScrollBar();
    const int rows = engine_->rows();
    const size_t top = engine_->topVisibleRow();
    if (memo_.size() != size_t(rows) || top != memoTop_) {
        memo_.resize(size_t(rows));
        for (auto& m : memo_) {
            m.valid = false;
        }
        memoTop_ = top;
        repaint();
        return;
    }
    QRegion dirty;
    for (int r = 0; r < rows; ++r) {
        if (rowChanged(r, engine_->line(top + size_t(r)))) {
            dirty += rowRect(r);
        }
    }
    // Cursor row relative to the view: screenTop 100, cursor row 5 and top 90 give 15, outside a
    // 10-row view.
    int cursorRow = int(engine_->screenTop() + size_t(engine_->cursorRow())) - int(top);
    bool cursorShown = engine_->modes().cursorVisible && cursorRow >= 0 && cursorRow < rows;
    // A shown cursor's row is repainted on every flush even when unmoved, so blink and focus
    // changes, which the memos do not record, reach the screen; the previous cursor row is
    // repainted to erase it.
    if (cursorRow != memoCursorRow_ || cursorShown != memoCursorShown_ || cursorShown) {
        for (int r : {memoCursorRow_, cursorRow}) {
            if (r >= 0 && r < rows) {
                dirty += rowRect(r);
            }
        }
    }
    std::optional<term::SelectionSpan> span;
    if (!selection_.empty()) {
        span = engine_->screen().resolve(selection_);
    }
    auto spanRows = [&](const std::optional<term::SelectionSpan>& s) {
        if (s) {
            // Clamped to the view; a span wholly outside gives from greater than to and adds
            // nothing.
            int from = std::max(0, int(s->first.row) - int(top));
            int to = std::min(rows - 1, int(s->last.row) - int(top));
            for (int r = from; r <= to; ++r) {
                dirty += rowRect(r);
            }
        }
    };
    // Both old and new spans are repainted on any change, so rows leaving the selection lose its
    // colour.
    bool spanChanged = span.has_value() != memoSpan_.has_value() ||
                       (span && (span->first != memoSpan_->first || span->last != memoSpan_->last ||
                                 span->mode != memoSpan_->mode));
    if (spanChanged) {
        spanRows(memoSpan_);
        spanRows(span);
    }
    if (!dirty.isEmpty()) {
        repaint(dirty);
    }
}

void HostTerminalView::paintEvent(QPaintEvent* event) {
    auto paintStart = clock_();
    QPainter painter(this);
    const int rows = engine_->rows();
    const size_t top = engine_->topVisibleRow();
    if (memo_.size() != size_t(rows)) {
        memo_.assign(size_t(rows), RowMemo{});
    }
    memoTop_ = top;
    QColor background = qcolor(term::Color::defaultColor(), false);
    if (engine_->modes().reverseVideo) {
        background = qcolor(term::Color::defaultColor(), true);
    }
    // The padding around the grid.
    int bar = scrollBar_->sizeHint().width();
    QRegion margins(0, 0, width() - bar, height());
    // Subtracting the grid leaves only the padding, without the scroll bar strip; only the parts
    // inside the event's region are filled.
    margins -= QRect(kPadding, kPadding, int(engine_->cols() * cellWidth_), int(rows * cellHeight_));
    for (const QRect& r : (margins & event->region())) {
        painter.fillRect(r, background);
    }
    std::optional<term::SelectionSpan> span;
    if (!selection_.empty()) {
        span = engine_->screen().resolve(selection_);
    }
    for (int r = 0; r < rows; ++r) {
        // Rows outside the requested region are neither painted nor remembered, so their old memos
        // stay.
        if (!event->region().intersects(rowRect(r))) {
            continue;
        }
        const term::Line* line = engine_->line(top + size_t(r));
        paintRow(painter, r, line, span);
        remember(r, line);
        ++paintedRows_;
    }
    memoSpan_ = span;
    memoCursorRow_ = int(engine_->screenTop() + size_t(engine_->cursorRow())) - int(top);
    memoCursorShown_ = engine_->modes().cursorVisible && memoCursorRow_ >= 0 && memoCursorRow_ < rows;
    painter.end();
    // The cost feeds scheduleRepaint's interval, and adding it to paintedSinceOutput_ lets a long
    // paint count toward the flood check there.
    lastPaintCost_ = msSince(paintStart);
    paintedSinceOutput_ += lastPaintCost_;
    lastPaint_ = clock_();
}

// Paints one view row in layers: the band in the default background, non-default backgrounds in
// runs, glyphs batched by font and colour with underline and strike lines, then the cursor or
// input-method text. A missing line leaves only the band.
void HostTerminalView::paintRow(QPainter& painter, int row, const term::Line* line,
                                const std::optional<term::SelectionSpan>& span) {
    const int cols = engine_->cols();
    const size_t bufferRow = engine_->topVisibleRow() + size_t(row);
    const double y = kPadding + row * cellHeight_;
    const double baseline = y + ascent_;
    const bool reverse = engine_->modes().reverseVideo;
    const QColor defaultFg = qcolor(term::Color::defaultColor(), true);
    const QColor defaultBg = qcolor(term::Color::defaultColor(), false);

    // The row band, padding included, in the default background first.
    QRect band = rowRect(row);
    painter.fillRect(band, reverse ? defaultFg : defaultBg);
    if (line == nullptr) {
        return;
    }

    // Compares buffer rows, so the cursor is drawn only on the row it occupies.
    const bool cursorHere = engine_->modes().cursorVisible &&
                            bufferRow == engine_->screenTop() + size_t(engine_->cursorRow()) &&
                            engine_->topVisibleRow() <= bufferRow;
    const int cursorCol = engine_->cursorColumn();
    const auto style = engine_->cursorStyle();
    const bool focused = hasFocus();
    // A block cursor is drawn by recolouring its cell in colorsOf; it needs focus, the blink's on
    // phase and no input-method text.
    const bool blockCursor =
        cursorHere && focused && blinkOn_ &&
        (style == term::CursorStyle::BlinkingBlock || style == term::CursorStyle::SteadyBlock) &&
        preedit_.isEmpty();
    const QColor cursorColor = [&] {
        term::Rgb c = engine_->cursorColor();
        return QColor(c.red, c.green, c.blue);
    }();

    // Order matters: reverse video flips the cell's Inverse, Dim moves the foreground halfway to
    // the background, selection replaces the background, and a block cursor last draws the cell's
    // background as text on cursorColor.
    auto colorsOf = [&](const term::Cell& cell, int col, QColor& fg, QColor& bg) {
        fg = qcolor(cell.foreground, true);
        bg = qcolor(cell.background, false);
        bool inverse = (cell.style & term::Inverse) != 0;
        if (reverse) {
            inverse = !inverse;
        }
        if (inverse) {
            std::swap(fg, bg);
        }
        if (cell.style & term::Dim) {
            fg = mix(fg, bg, 0.5);
        }
        if (span && span->contains(bufferRow, col)) {
            bg = selectionColor_;
        }
        if (blockCursor && col == cursorCol) {
            fg = bg;
            bg = cursorColor;
        }
    };

    // Backgrounds, in runs of one colour.
    int runStart = 0;
    QColor runColor;
    QColor fg;
    QColor bg;
    auto flushBackground = [&](int end) {
        // Runs in the default background are skipped because the band fill already painted them.
        if (end > runStart && runColor != (reverse ? defaultFg : defaultBg)) {
            painter.fillRect(
                QRectF(kPadding + runStart * cellWidth_, y, (end - runStart) * cellWidth_, cellHeight_),
                runColor);
        }
    };
    // Columns 0 to 2 red and 3 to 4 default give one red fill over three cells and nothing for the
    // last two.
    for (int col = 0; col < cols; ++col) {
        colorsOf(line->cell(col), col, fg, bg);
        if (col == 0) {
            runColor = bg;
        } else if (bg != runColor) {
            flushBackground(col);
            runStart = col;
            runColor = bg;
        }
    }
    flushBackground(cols);

    // Glyphs, in runs of one font and colour; decorations after them.
    GlyphBatch batch;
    const int stored = line->storedCount();
    // When the line's tail has a code other than 0 or a space, every column is visited; otherwise
    // only the stored cells.
    const int last = line->tail().code != 0 && line->tail().code != U' ' ? cols : std::min(cols, stored);
    for (int col = 0; col < last; ++col) {
        const term::Cell& cell = line->cell(col);
        // Width 0, code 0 and Invisible cells draw nothing, not even decorations.
        if (cell.width == 0 || cell.code == 0 || (cell.style & term::Invisible)) {
            continue;
        }
        colorsOf(cell, col, fg, bg);
        uint8_t variant = ((cell.style & term::Bold) ? TerminalGlyphCache::bold : 0) |
                          ((cell.style & term::Italic) ? TerminalGlyphCache::italic : 0);
        const TerminalGlyphCache::Entry* entry;
        // A code with kClusterBit set indexes a grapheme kept by the screen; the bit is cleared to
        // get the index.
        if (cell.isCluster()) {
            entry = &glyphs_->glyphs(engine_->screen().graphemes().get(cell.code & ~term::Cell::kClusterBit),
                                     variant);
        } else if (cell.code == U' ') {
            // Spaces have no glyph but still get their underline or strike line.
            entry = nullptr;
        } else {
            entry = &glyphs_->glyphs(cell.code, variant);
        }
        const double x = kPadding + col * cellWidth_;
        if (entry != nullptr) {
            for (const auto& g : entry->glyphs) {
                // A new font or colour draws what was gathered first, so each draw call uses one
                // of each.
                if (g.font != batch.font || fg.rgb() != batch.color) {
                    batch.flush(painter, *glyphs_);
                    batch.font = g.font;
                    batch.color = fg.rgb();
                }
                batch.indexes.push_back(g.index);
                batch.positions.emplace_back(x + g.dx, baseline + g.dy);
            }
        }
        if (cell.style & (term::Underline | term::CrossedOut)) {
            batch.flush(painter, *glyphs_);
            double w = cellWidth_ * std::max<int>(1, cell.width);
            if (cell.style & term::Underline) {
                painter.fillRect(QRectF(x, baseline + 1, w, 1), fg);
            }
            if (cell.style & term::CrossedOut) {
                painter.fillRect(QRectF(x, y + cellHeight_ / 2, w, 1), fg);
            }
        }
    }
    batch.flush(painter, *glyphs_);

    if (!cursorHere) {
        return;
    }
    const double cx = kPadding + cursorCol * cellWidth_;
    const int cursorWidth = std::max<int>(1, line->cell(cursorCol).width);
    if (!preedit_.isEmpty()) {
        painter.setFont(font_);
        QRectF box(cx, y, cellWidth_ * std::max<qsizetype>(1, preedit_.size()) * 1.0, cellHeight_);
        painter.fillRect(box, defaultBg);
        painter.setPen(defaultFg);
        painter.drawText(QPointF(cx, baseline), preedit_);
        painter.fillRect(QRectF(cx, baseline + 1, box.width(), 1), defaultFg);
        return;
    }
    if (!focused) {
        painter.setPen(cursorColor);
        painter.setBrush(Qt::NoBrush);
        // An unfocused cursor is a hollow outline whatever the blink phase; the half-pixel offsets
        // place the one-pixel pen on whole pixels.
        painter.drawRect(QRectF(cx + 0.5, y + 0.5, cellWidth_ * cursorWidth - 1, cellHeight_ - 1));
        return;
    }
    if (!blinkOn_) {
        return;
    }
    switch (style) {
    case term::CursorStyle::BlinkingUnderline:
    case term::CursorStyle::SteadyUnderline:
        painter.fillRect(QRectF(cx, y + cellHeight_ - 2, cellWidth_ * cursorWidth, 2), cursorColor);
        break;
    case term::CursorStyle::BlinkingBar:
    case term::CursorStyle::SteadyBar:
        painter.fillRect(QRectF(cx, y, 2, cellHeight_), cursorColor);
        break;
    default:
        break; // the block was painted with the cell
    }
}

} // namespace welmo
