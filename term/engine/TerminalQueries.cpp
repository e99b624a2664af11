// What views set on the terminal: cursor style, colours and OSC handlers; and its memory.
#include "term/engine/Terminal.hpp"

namespace welmo::term {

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

bool Terminal::installPalette(const std::vector<Rgb16>& colors) {
    bool ok = colors.size() == 16;
    if (ok) {
        for (size_t i = 0; i < 16; ++i) {
            palette_[i] = {uint8_t(colors[i].red >> 8), uint8_t(colors[i].green >> 8),
                           uint8_t(colors[i].blue >> 8)};
            configuredPalette_[i] = palette_[i];
            programColors_.reset(i);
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
    for (size_t i = kForegroundSet; i < programColors_.size(); ++i) {
        programColors_.reset(i);
    }
    if (delegate_ != nullptr) {
        delegate_->colorsChanged();
    }
}

void Terminal::registerOscHandler(int code, OscHandler handler) {
    oscHandlers_[code] = std::move(handler);
}

size_t Terminal::memoryUsage() const {
    return sizeof(*this) + screen_.memoryUsage() + parser_.memoryUsage() + title_.capacity() +
           iconTitle_.capacity();
}

} // namespace welmo::term
