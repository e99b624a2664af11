#include "TermTestSupport.hpp"

#include "term/engine/GraphemeTable.hpp"

#include <vterm.h>

using namespace welmo::term;

namespace termtest {
namespace {

void trimRight(std::string& s) {
    while (!s.empty() && s.back() == ' ') {
        s.pop_back();
    }
}

std::string colorText(Color c) {
    switch (c.kind()) {
    case Color::Kind::Default:
        return "d";
    case Color::Kind::DefaultInverted:
        return "i";
    case Color::Kind::Palette:
        return "p" + std::to_string(c.index());
    case Color::Kind::Direct:
        return "t" + std::to_string(c.red()) + "," + std::to_string(c.green()) + "," + std::to_string(c.blue());
    }
    return "?";
}

} // namespace

std::vector<std::string> screenText(const Terminal& t) {
    std::vector<std::string> rows;
    for (int r = 0; r < t.rows(); ++r) {
        std::string s = t.line(t.screenTop() + size_t(r))->text(0, t.cols(), false);
        trimRight(s);
        rows.push_back(s);
    }
    return rows;
}

std::vector<std::string> screenCells(const Terminal& t) {
    std::vector<std::string> rows;
    for (int r = 0; r < t.rows(); ++r) {
        const Line* line = t.line(t.screenTop() + size_t(r));
        std::string s;
        for (int c = 0; c < line->cellCount(); ++c) {
            const Cell& cell = line->cell(c);
            s += line->cellText(c) + "/" + std::to_string(cell.width) + colorText(cell.foreground) + "/" +
                 colorText(cell.background) + "/" + std::to_string(cell.style) + "/" + std::to_string(cell.link) +
                 " ";
        }
        rows.push_back(s);
    }
    return rows;
}

void feedInChunks(Terminal& t, std::string_view bytes, size_t chunk) {
    for (size_t at = 0; at < bytes.size(); at += chunk) {
        t.feed(bytes.substr(at, chunk));
    }
}

struct ReferenceTerminal::Impl {
    VTerm* vt;
    VTermScreen* screen;
    int cols;
    int rows;
};

ReferenceTerminal::ReferenceTerminal(int cols, int rows) : impl_(new Impl) {
    impl_->vt = vterm_new(rows, cols);
    impl_->cols = cols;
    impl_->rows = rows;
    vterm_set_utf8(impl_->vt, 1);
    impl_->screen = vterm_obtain_screen(impl_->vt);
    vterm_screen_enable_altscreen(impl_->screen, 1);
    vterm_screen_reset(impl_->screen, 1);
}

ReferenceTerminal::~ReferenceTerminal() {
    vterm_free(impl_->vt);
    delete impl_;
}

void ReferenceTerminal::feed(std::string_view bytes) { vterm_input_write(impl_->vt, bytes.data(), bytes.size()); }

std::vector<std::string> ReferenceTerminal::screenText() const {
    std::vector<std::string> rows;
    for (int r = 0; r < impl_->rows; ++r) {
        std::string s;
        for (int c = 0; c < impl_->cols;) {
            VTermScreenCell cell;
            VTermPos pos{r, c};
            vterm_screen_get_cell(impl_->screen, pos, &cell);
            if (cell.chars[0] == 0) {
                s += ' ';
            } else {
                for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) {
                    appendUtf8(s, cell.chars[i]);
                }
            }
            c += cell.width > 0 ? cell.width : 1;
        }
        trimRight(s);
        rows.push_back(s);
    }
    return rows;
}

int ReferenceTerminal::cursorRow() const {
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(impl_->vt), &pos);
    return pos.row;
}

int ReferenceTerminal::cursorColumn() const {
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(impl_->vt), &pos);
    return pos.col;
}

} // namespace termtest
