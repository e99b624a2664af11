#include "TermTestSupport.hpp"

#include "term/engine/GraphemeTable.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include <vterm.h>

using namespace welmo::term;

namespace termtest {
namespace {

// Removes only spaces at the end, so a row holding nothing but spaces becomes the empty string.
void trimRight(std::string& s) {
    while (!s.empty() && s.back() == ' ') {
        s.pop_back();
    }
}

// Codes are d for default, i for default inverted, p plus the palette index, and t plus
// red,green,blue; a direct colour 10,20,30 gives "t10,20,30". The return after the switch covers a
// kind value outside the four cases.
std::string colorText(Color c) {
    switch (c.kind()) {
    case Color::Kind::Default:
        return "d";
    case Color::Kind::DefaultInverted:
        return "i";
    case Color::Kind::Palette:
        return "p" + std::to_string(c.index());
    case Color::Kind::Direct:
        return "t" + std::to_string(c.red()) + "," + std::to_string(c.green()) + "," +
               std::to_string(c.blue());
    }
    return "?";
}

// Width follows the text's slash with no separator before the foreground. A plain "a" of width 1
// with default colours, style 0 and link 0 gives "a/1d/d/0/0 ", and each cell, including the last,
// ends with a space.
std::string lineCells(const Line& line) {
    std::string s;
    for (int c = 0; c < line.cellCount(); ++c) {
        const Cell& cell = line.cell(c);
        s += line.cellText(c) + "/" + std::to_string(cell.width) + colorText(cell.foreground) + "/" +
             colorText(cell.background) + "/" + std::to_string(cell.style) + "/" + std::to_string(cell.link) +
             " ";
    }
    return s;
}

} // namespace

std::vector<std::string> screenText(const Terminal& t) {
    std::vector<std::string> rows;
    for (int r = 0; r < t.rows(); ++r) {
        // Starting at screenTop skips the scrollback lines above the live screen.
        std::string s = t.line(t.screenTop() + size_t(r))->text(0, t.cols(), false);
        trimRight(s);
        rows.push_back(s);
    }
    return rows;
}

std::vector<std::string> screenCells(const Terminal& t) {
    std::vector<std::string> rows;
    for (int r = 0; r < t.rows(); ++r) {
        rows.push_back(lineCells(*t.line(t.screenTop() + size_t(r))));
    }
    return rows;
}

std::vector<std::string> bufferCells(const Terminal& t) {
    std::vector<std::string> lines;
    // The bound screenTop + rows takes every scrollback line and then every screen row.
    for (size_t i = 0; i < t.screenTop() + size_t(t.rows()); ++i) {
        lines.push_back(lineCells(*t.line(i)));
    }
    return lines;
}

void feedInChunks(Terminal& t, std::string_view bytes, size_t chunk) {
    // substr clips at the end, so the last piece may be shorter: 10 bytes in chunks of 3 are fed
    // as 3, 3, 3 and 1 bytes.
    for (size_t at = 0; at < bytes.size(); at += chunk) {
        t.feed(bytes.substr(at, chunk));
    }
}

std::string readFixture(const std::string& name) {
    // Binary mode keeps the bytes exactly as stored, with no line-ending translation.
    std::ifstream in(std::string(WELMO_FIXTURES) + "/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string screenReport(const Terminal& t) {
    // Column comes before row, the order in which tmux's cursor_x and cursor_y are printed by
    // tmuxReport.
    std::string out =
        "cursor " + std::to_string(t.cursorColumn()) + " " + std::to_string(t.cursorRow()) + "\n";
    for (const std::string& row : screenText(t)) {
        out += row + "\n";
    }
    return out;
}

namespace {

// Each embedded quote becomes '\'' (close the quote, add an escaped quote, reopen), so it's
// becomes 'it'\''s'.
std::string shellQuoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// Output is collected until the end of the stream. Only standard output is read. The result is
// nullopt when popen fails or when pclose reports anything but a zero exit.
std::optional<std::string> commandOutput(const std::string& command) {
    FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr) {
        return std::nullopt;
    }
    std::string out;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) {
        out.append(buf, n);
    }
    return ::pclose(p) == 0 ? std::optional<std::string>(out) : std::nullopt;
}

// Shows the file with cat in a detached tmux pane of this size, in the C.UTF-8 locale, and runs
// the tmux `commands` on it, their outputs in `outputs`; an "error:" text when that fails.
std::optional<std::string> showInTmux(const std::string& path, int cols, int rows,
                                      const std::vector<std::string>& commands,
                                      std::vector<std::string>& outputs) {
    // mkdtemp rewrites the XXXXXX in place, which is why the string's own buffer is passed.
    std::string dir = (std::filesystem::temp_directory_path() / "welmo-tmux-XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr) {
        return "error: no temporary folder for tmux\n";
    }
    std::string sock = dir + "/sock";
    // A socket in the private folder keeps the user's tmux server out of it. Passing -f /dev/null
    // skips any configuration file.
    std::string tmux = "env LC_ALL=C.UTF-8 LANG=C.UTF-8 tmux -S " + shellQuoted(sock) + " -f /dev/null ";
    // After cat, the pane signals the "done" channel and then sleeps, so it stays alive with its
    // screen intact while the queries run.
    std::string script =
        "cat " + shellQuoted(path) + "; tmux -S " + shellQuoted(sock) + " wait-for -S done; sleep 30";
    outputs.clear();
    // The second command blocks until the pane signals done, for at most 20 seconds. If either
    // command fails, no query runs and outputs stays empty.
    if (commandOutput(tmux + "new-session -d -x " + std::to_string(cols) + " -y " + std::to_string(rows) +
                      " " + shellQuoted(script)) &&
        commandOutput("timeout 20 " + tmux + "wait-for done")) {
        // The loop stops at the first failing query, which leaves outputs shorter than commands.
        for (const std::string& command : commands) {
            std::optional<std::string> output = commandOutput(tmux + command);
            if (!output) {
                break;
            }
            outputs.push_back(*output);
        }
    }
    // Cleanup runs whether or not the session started; errors from kill-server are discarded.
    commandOutput(tmux + "kill-server 2>/dev/null");
    std::filesystem::remove_all(dir);
    // A count mismatch is the only failure signal. A returned value means an error, and nullopt
    // means success.
    if (outputs.size() != commands.size()) {
        return "error: tmux did not show " + path + "\n";
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> tmuxReport(const std::string& path, int cols, int rows) {
    // A nonzero status means tmux cannot be run, and the caller gets nullopt to skip the
    // comparison.
    if (std::system("tmux -V >/dev/null 2>&1") != 0) {
        return std::nullopt;
    }
    std::vector<std::string> outputs;
    if (auto error = showInTmux(path, cols, rows, {"display -p '#{cursor_x} #{cursor_y}'", "capture-pane -p"},
                                outputs)) {
        return error;
    }
    const std::string& cursor = outputs[0];
    // display prints the position followed by a newline, and only the text before that newline is
    // kept.
    std::string out = "cursor " + cursor.substr(0, cursor.find('\n')) + "\n";
    std::istringstream lines(outputs[1]);
    std::string line;
    // Exactly `rows` lines come out: rows missing from the capture are padded as empty lines, and
    // trailing spaces are trimmed, giving the same shape as screenReport.
    for (int r = 0; r < rows; ++r) {
        if (!std::getline(lines, line)) {
            line.clear();
        }
        while (!line.empty() && line.back() == ' ') {
            line.pop_back();
        }
        out += line + "\n";
    }
    return out;
}

std::optional<std::string> tmuxCapture(const std::string& path, int cols, int rows,
                                       const std::vector<std::string>& captureFlags) {
    if (std::system("tmux -V >/dev/null 2>&1") != 0) {
        return std::nullopt;
    }
    std::vector<std::string> commands = {"display -p '#{cursor_x} #{cursor_y}'"};
    for (const std::string& flags : captureFlags) {
        // "-S -" starts the capture at the beginning of the pane's history.
        commands.push_back("capture-pane -p -S - " + flags);
    }
    std::vector<std::string> outputs;
    if (auto error = showInTmux(path, cols, rows, commands, outputs)) {
        return error;
    }
    // outputs[0] keeps its own trailing newline here. Each capture follows a header naming its
    // flags.
    std::string out = "cursor " + outputs[0];
    for (size_t i = 0; i < captureFlags.size(); ++i) {
        out += "capture-pane " + captureFlags[i] + ":\n" + outputs[i + 1];
    }
    return out;
}

struct ReferenceTerminal::Impl {
    VTerm* vt;
    VTermScreen* screen;
    int cols;
    int rows;
};

// vterm_new takes rows first and columns second, the reverse of this constructor's order.
ReferenceTerminal::ReferenceTerminal(int cols, int rows) : impl_(new Impl) {
    impl_->vt = vterm_new(rows, cols);
    impl_->cols = cols;
    impl_->rows = rows;
    vterm_set_utf8(impl_->vt, 1);
    impl_->screen = vterm_obtain_screen(impl_->vt);
    vterm_screen_enable_altscreen(impl_->screen, 1);
    // Enabling the alternate screen comes before the reset.
    vterm_screen_reset(impl_->screen, 1);
}

// Copying is deleted, so each Impl has one owner and is freed once.
ReferenceTerminal::~ReferenceTerminal() {
    vterm_free(impl_->vt);
    delete impl_;
}

void ReferenceTerminal::feed(std::string_view bytes) {
    vterm_input_write(impl_->vt, bytes.data(), bytes.size());
}

std::vector<std::string> ReferenceTerminal::screenText() const {
    std::vector<std::string> rows;
    for (int r = 0; r < impl_->rows; ++r) {
        std::string s;
        for (int c = 0; c < impl_->cols;) {
            VTermScreenCell cell;
            VTermPos pos{r, c};
            vterm_screen_get_cell(impl_->screen, pos, &cell);
            // A cell with no characters shows as a space.
            if (cell.chars[0] == 0) {
                s += ' ';
            } else {
                for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) {
                    appendUtf8(s, cell.chars[i]);
                }
            }
            // Advancing by the cell's width writes a wide character once and skips its second
            // column. A width of 0 still advances by 1, so the loop always ends.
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
