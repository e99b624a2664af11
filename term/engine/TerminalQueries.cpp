// What views read of the terminal and set on it: line lookup, the view's top row, text of cells,
// cursor style, colours, scrollback size and OSC handlers.
#include "term/engine/Terminal.hpp"

#include <algorithm>

namespace welmo::term {

std::optional<size_t> Terminal::rowOfLine(LineId id) const {
    for (size_t i = 0; i < active_->size(); ++i) {
        if (active_->at(i).id() == id) {
            return i;
        }
    }
    return std::nullopt;
}

void Terminal::setCursorStyle(CursorStyle style) {
    configuredCursorStyle_ = style;
    setCursorStyleFromProgram(style);
}

void Terminal::setCursorStyleFromProgram(CursorStyle style) {
    if (style == cursorStyle_) {
        return;
    }
    cursorStyle_ = style;
    if (delegate_ != nullptr) {
        delegate_->cursorStyleChanged(style);
    }
}

size_t Terminal::topVisibleRow() const {
    size_t top = active_->screenTop();
    if (following_ || isAlternateScreen()) {
        return top;
    }
    uint64_t dropped = active_->dropped();
    size_t row = viewAnchor_ > dropped ? size_t(viewAnchor_ - dropped) : 0;
    return std::min(row, top);
}

void Terminal::scrollTo(size_t row) {
    size_t top = active_->screenTop();
    row = std::min(row, top);
    following_ = row == top;
    viewAnchor_ = active_->dropped() + row;
}

std::string Terminal::lineText(size_t row) const {
    const Line* l = line(row);
    return l == nullptr ? std::string() : l->text(true);
}

std::string Terminal::lineText(size_t row, int upToColumn) const {
    const Line* l = line(row);
    return l == nullptr ? std::string() : l->text(0, upToColumn, false);
}

std::string Terminal::text(int startCol, size_t startRow, int endCol, size_t endRow) const {
    if (startRow > endRow || (startRow == endRow && startCol > endCol)) {
        std::swap(startRow, endRow);
        std::swap(startCol, endCol);
    }
    std::string out;
    for (size_t r = startRow; r <= endRow && r < active_->size(); ++r) {
        const Line& l = active_->at(r);
        int from = r == startRow ? startCol : 0;
        int to = r == endRow ? endCol : l.cellCount();
        bool wrapped = l.isWrapped() && r != endRow;
        out += l.text(from, to, !wrapped);
        if (r != endRow && !wrapped) {
            out += '\n';
        }
    }
    return out;
}

const Hyperlink* Terminal::hyperlink(uint16_t id) const {
    if (id == 0 || id > hyperlinks_.size()) {
        return nullptr;
    }
    return &hyperlinks_[id - 1u];
}

bool Terminal::installPalette(const std::vector<Rgb16>& colors) {
    bool ok = colors.size() == 16;
    if (ok) {
        for (size_t i = 0; i < 16; ++i) {
            palette_[i] = {uint8_t(colors[i].red >> 8), uint8_t(colors[i].green >> 8), uint8_t(colors[i].blue >> 8)};
            configuredPalette_[i] = palette_[i];
        }
    }
    if (delegate_ != nullptr) {
        delegate_->colorsChanged();
    }
    return ok;
}

void Terminal::setDefaultColors(Rgb foreground, Rgb background, Rgb cursor) {
    foreground_ = configuredForeground_ = foreground;
    background_ = configuredBackground_ = background;
    cursorColor_ = configuredCursor_ = cursor;
    if (delegate_ != nullptr) {
        delegate_->colorsChanged();
    }
}

void Terminal::setScrollbackLimit(size_t lines) { main_.setMaxScrollback(lines, Cell{}); }

void Terminal::registerOscHandler(int code, OscHandler handler) { oscHandlers_[code] = std::move(handler); }

} // namespace welmo::term
