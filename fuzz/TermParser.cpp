// The terminal engine on any program output: a small terminal takes every byte, in pieces, through
// a resize and back, and its cursor stays on the screen, every line is as wide as the screen and the
// scrollback keeps within its bound.
#include "fuzz/RoundTrip.hpp"
#include "term/engine/Terminal.hpp"

using namespace welmo::term;

namespace {

constexpr size_t kScrollback = 16;

void checkShape(const Terminal& t) {
    if (t.cursorColumn() < 0 || t.cursorColumn() >= t.cols() || t.cursorRow() < 0 ||
        t.cursorRow() >= t.rows()) {
        fuzz::broken("the cursor left the screen");
    }
    if (t.lineCount() < size_t(t.rows()) || t.screenTop() + size_t(t.rows()) != t.lineCount()) {
        fuzz::broken("the buffer does not end in one screen of lines");
    }
    if (!t.isAlternateScreen() && t.screenTop() > kScrollback) {
        fuzz::broken("the scrollback outgrew its bound");
    }
    for (size_t i = 0; i < t.lineCount(); ++i) {
        const Line* line = t.line(i);
        if (!line) {
            fuzz::broken("a line inside the buffer is missing");
        }
        if (line->storedCount() > line->cellCount()) {
            fuzz::broken("a line holds more cells than it is wide");
        }
        if (i >= t.screenTop() && line->cellCount() != t.cols()) {
            fuzz::broken("a screen line is not as wide as the screen");
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto bytes = fuzz::text(data, size);
    Terminal t(12, 5, kScrollback);
    const size_t half = bytes.size() / 2;
    // Byte by byte for the first part, so that every sequence is also cut at every place.
    for (size_t i = 0; i < half; ++i) {
        t.feed(bytes.substr(i, 1));
    }
    checkShape(t);
    t.resize(7, 3);
    t.feed(bytes.substr(half));
    checkShape(t);
    t.resize(13, 6);
    checkShape(t);
    t.feed(bytes);
    checkShape(t);
    t.reset();
    checkShape(t);
    return 0;
}
