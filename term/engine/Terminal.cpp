#include "term/engine/Terminal.hpp"

#include "term/engine/CharWidth.hpp"

#include <algorithm>

namespace welmo::term {
namespace {

std::array<Rgb, 256> xtermPalette() {
    std::array<Rgb, 256> p{};
    const Rgb base[16] = {{0, 0, 0},       {205, 0, 0},     {0, 205, 0},     {205, 205, 0},
                          {0, 0, 238},     {205, 0, 205},   {0, 205, 205},   {229, 229, 229},
                          {127, 127, 127}, {255, 0, 0},     {0, 255, 0},     {255, 255, 0},
                          {92, 92, 255},   {255, 0, 255},   {0, 255, 255},   {255, 255, 255}};
    std::copy(std::begin(base), std::end(base), p.begin());
    const uint8_t level[6] = {0, 95, 135, 175, 215, 255};
    for (int i = 0; i < 216; ++i) {
        p[size_t(16 + i)] = {level[i / 36], level[(i / 6) % 6], level[i % 6]};
    }
    for (int i = 0; i < 24; ++i) {
        auto v = uint8_t(8 + 10 * i);
        p[size_t(232 + i)] = {v, v, v};
    }
    return p;
}

int clampCols(int cols) { return std::clamp(cols, 1, Terminal::kMaxColumns); }
int clampRows(int rows) { return std::clamp(rows, 1, Terminal::kMaxRows); }

} // namespace

Terminal::Terminal(int cols, int rows, size_t scrollbackLines, TerminalDelegate* delegate)
    : delegate_(delegate), parser_(*this), cols_(clampCols(cols)), rows_(clampRows(rows)),
      main_(cols_, rows_, scrollbackLines, &graphemes_, &nextLineId_, Cell{}),
      alt_(cols_, rows_, 0, &graphemes_, &nextLineId_, Cell{}), active_(&main_), bottom_(rows_ - 1),
      palette_(xtermPalette()), configuredPalette_(palette_), foreground_{229, 229, 229}, background_{0, 0, 0},
      cursorColor_{229, 229, 229}, configuredForeground_(foreground_), configuredBackground_(background_),
      configuredCursor_(cursorColor_) {
    resetTabStops();
}

Cell Terminal::blank() const {
    // Erased cells keep the current background (xterm's background colour erase), nothing else.
    Cell c;
    c.background = pen_.background;
    return c;
}

Cell Terminal::penCell() const {
    Cell c;
    c.setAttribute(pen_);
    c.link = link_;
    return c;
}

void Terminal::wrapLine() {
    active_->row(row_).setWrapped(true);
    pendingWrap_ = false;
    col_ = 0;
    index();
}

void Terminal::printAscii(const char* s, size_t n) {
    if (charsets_[size_t(gl_)] != Charset::Ascii) {
        for (size_t i = 0; i < n; ++i) {
            printCell(translate(charsets_[size_t(gl_)], char32_t(uint8_t(s[i]))), 1);
        }
        return;
    }
    const Cell proto = penCell();
    while (n > 0) {
        if (pendingWrap_) {
            wrapLine();
        }
        Line& line = active_->row(row_);
        int k = int(std::min(n, size_t(cols_ - col_)));
        if (modes_.insert) {
            line.insertCells(col_, k, blank());
        }
        line.splitWideAt(col_, k, blank());
        Cell* dst = line.data() + col_;
        for (int i = 0; i < k; ++i) {
            dst[i] = proto;
            dst[i].code = char32_t(uint8_t(s[i]));
        }
        s += k;
        n -= size_t(k);
        int end = col_ + k;
        hasLast_ = true;
        lastRow_ = row_;
        lastCol_ = end - 1;
        repeatChar_ = char32_t(uint8_t(s[-1]));
        if (end < cols_) {
            col_ = end;
            continue;
        }
        col_ = cols_ - 1;
        if (modes_.autowrap) {
            pendingWrap_ = true;
        } else if (n > 0) {
            // Without wrapping, the rest of the run overwrites the last column; only its end stays.
            line.cell(cols_ - 1) = proto;
            line.cell(cols_ - 1).code = char32_t(uint8_t(s[n - 1]));
            repeatChar_ = line.cell(cols_ - 1).code;
            n = 0;
        }
    }
}

void Terminal::print(const char32_t* cps, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        char32_t c = cps[i];
        if (c < 0x80) {
            c = translate(charsets_[size_t(gl_)], c);
        }
        CharInfo info = charInfo(c);
        if (hasLast_) {
            const Cell& last = active_->row(lastRow_).cell(lastCol_);
            char32_t lastCode = last.code;
            int regional = 0;
            if (last.isCluster()) {
                auto cluster = graphemes_.get(last.code & ~Cell::kClusterBit);
                lastCode = cluster.empty() ? 0 : cluster.back();
                regional = int(std::count_if(cluster.begin(), cluster.end(),
                                             [](char32_t x) { return x >= 0x1F1E6 && x <= 0x1F1FF; }));
            } else if (lastCode >= 0x1F1E6 && lastCode <= 0x1F1FF) {
                regional = 1;
            }
            if (lastCode != 0 && joinsCluster(lastCode, regional, c)) {
                joinCluster(c);
                continue;
            }
        }
        if (info.width == 0) {
            continue; // a mark with nothing to join, or a format character: nothing to show
        }
        printCell(c, info.width);
    }
}

void Terminal::joinCluster(char32_t c) {
    Cell& cell = active_->row(lastRow_).cell(lastCol_);
    std::u32string cluster;
    if (cell.isCluster()) {
        cluster = graphemes_.get(cell.code & ~Cell::kClusterBit);
    } else {
        cluster.push_back(cell.code);
    }
    if (cluster.size() >= GraphemeTable::kMaxCodePoints) {
        return;
    }
    cluster.push_back(c);
    if (auto id = graphemes_.intern(cluster)) {
        cell.code = *id | Cell::kClusterBit;
    }
}

void Terminal::printCell(char32_t c, int width) {
    if (width > cols_) {
        width = 1;
    }
    if (pendingWrap_) {
        wrapLine();
    }
    if (width == 2 && col_ == cols_ - 1) {
        if (modes_.autowrap) {
            wrapLine();
        } else {
            col_ = cols_ - 2;
        }
    }
    Line& line = active_->row(row_);
    if (modes_.insert) {
        line.insertCells(col_, width, blank());
    }
    line.splitWideAt(col_, width, blank());
    Cell cell = penCell();
    cell.code = c;
    cell.width = uint8_t(width);
    line.cell(col_) = cell;
    if (width == 2) {
        cell.code = 0;
        cell.width = 0;
        line.cell(col_ + 1) = cell;
    }
    hasLast_ = true;
    lastRow_ = row_;
    lastCol_ = col_;
    repeatChar_ = c;
    col_ += width;
    if (col_ >= cols_) {
        col_ = cols_ - 1;
        pendingWrap_ = modes_.autowrap;
    }
}

void Terminal::execute(uint8_t c) {
    hasLast_ = false;
    switch (c) {
    case 0x07:
        if (delegate_ != nullptr) {
            delegate_->bell();
        }
        break;
    case 0x08:
        // From the pending-wrap position too, BS moves left of the last column (as xterm does).
        pendingWrap_ = false;
        if (col_ > 0) {
            --col_;
        }
        break;
    case 0x09:
        tabForward(1);
        break;
    case 0x0A:
    case 0x0B:
    case 0x0C:
        index();
        if (modes_.newline) {
            col_ = 0;
        }
        break;
    case 0x0D:
        col_ = 0;
        pendingWrap_ = false;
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
    hasLast_ = false;
    char inter = seq.intermediate();
    if (inter == '(' || inter == ')' || inter == '*' || inter == '+') {
        charsets_[size_t(inter == '(' ? 0 : inter == ')' ? 1 : inter == '*' ? 2 : 3)] = charsetFor(seq.final);
        return;
    }
    if (inter == '#') {
        if (seq.final == '8') {
            alignmentTest();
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
        index();
        break;
    case 'E':
        index();
        col_ = 0;
        break;
    case 'H':
        tabStops_[size_t(col_)] = true;
        break;
    case 'M':
        reverseIndex();
        break;
    case 'c':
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

void Terminal::dcsDispatch(const Sequence& seq, std::string_view data) {
    hasLast_ = false;
    // DECRQSS for the rendition and the cursor style; other requests are answered "invalid".
    if (seq.final != 'q' || seq.intermediate() != '$') {
        return;
    }
    if (data == "m") {
        answer("\x1bP1$r0m\x1b\\");
    } else if (data == " q") {
        answer("\x1bP1$r" + std::to_string(int(cursorStyle_)) + " q\x1b\\");
    } else if (data == "r") {
        answer("\x1bP1$r" + std::to_string(top_ + 1) + ';' + std::to_string(bottom_ + 1) + "r\x1b\\");
    } else {
        answer("\x1bP0$r\x1b\\");
    }
}

void Terminal::answer(std::string_view bytes) {
    if (delegate_ != nullptr) {
        delegate_->send(bytes);
    }
}

void Terminal::resize(int cols, int rows) {
    cols = clampCols(cols);
    rows = clampRows(rows);
    if (cols == cols_ && rows == rows_) {
        return;
    }
    Cell fill;
    int mainRow = main_.resize(cols, rows, isAlternateScreen() ? savedMain_.row : row_, fill);
    int altRow = alt_.resize(cols, rows, isAlternateScreen() ? row_ : 0, fill);
    if (isAlternateScreen()) {
        row_ = altRow;
        savedMain_.row = mainRow;
    } else {
        row_ = mainRow;
    }
    cols_ = cols;
    rows_ = rows;
    col_ = std::min(col_, cols_ - 1);
    pendingWrap_ = false;
    hasLast_ = false;
    top_ = 0;
    bottom_ = rows_ - 1;
    size_t oldStops = tabStops_.size();
    tabStops_.resize(size_t(cols_), false);
    for (size_t c = oldStops; c < tabStops_.size(); ++c) {
        tabStops_[c] = c % 8 == 0;
    }
    for (SavedCursor* s : {&savedMain_, &savedAlt_}) {
        s->col = std::min(s->col, cols_ - 1);
        s->row = std::min(s->row, rows_ - 1);
    }
    if (delegate_ != nullptr) {
        delegate_->sizeChanged(cols_, rows_);
    }
}

void Terminal::reset() {
    parser_.reset();
    hardReset();
}

} // namespace welmo::term
