#pragma once
// Helpers shared by the terminal tests: screen text and cells of our engine, the reference engine
// (libvterm) behind the same small interface, and a delegate that records what the engine says.

#include "term/engine/Terminal.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace termtest {

// The live screen's rows as text: wide characters once, never-written cells as spaces, trailing
// spaces removed.
std::vector<std::string> screenText(const welmo::term::Terminal& t);

// One row of cells as "text|attributes" for exact comparisons (text, width, colours, style, link).
std::vector<std::string> screenCells(const welmo::term::Terminal& t);

// Every line of the buffer in use, scrollback first, in the form of screenCells.
std::vector<std::string> bufferCells(const welmo::term::Terminal& t);

// Feeds `bytes` to `t` in pieces of `chunk` bytes.
void feedInChunks(welmo::term::Terminal& t, std::string_view bytes, size_t chunk);

// The bytes of tests/fixtures/<name>; empty when the file is missing.
std::string readFixture(const std::string& name);

// The cursor ("cursor COL ROW", from 0) and the rows of the live screen with trailing spaces
// removed, one line each: the form tmux-expect.py writes for tmux.
std::string screenReport(const welmo::term::Terminal& t);

// The same report from tmux showing the file with cat in a detached pane of this size, in the
// C.UTF-8 locale; none when tmux is not installed, a text starting "error:" when it fails.
std::optional<std::string> tmuxReport(const std::string& path, int cols, int rows);

// tmux's own record of the file shown as for tmuxReport: the cursor, then the pane's history and
// screen as `capture-pane -p -S -` gives it with each of `captureFlags` ("-J" joins wrapped lines,
// "-e -N" adds the colours and keeps trailing spaces).
std::optional<std::string> tmuxCapture(const std::string& path, int cols, int rows,
                                       const std::vector<std::string>& captureFlags);

// libvterm with its screen layer, UTF-8 on, alternate screen enabled.
class ReferenceTerminal {
  public:
    ReferenceTerminal(int cols, int rows);
    ~ReferenceTerminal();
    ReferenceTerminal(const ReferenceTerminal&) = delete;
    ReferenceTerminal& operator=(const ReferenceTerminal&) = delete;

    void feed(std::string_view bytes);
    std::vector<std::string> screenText() const;
    int cursorRow() const;
    int cursorColumn() const;

  private:
    struct Impl;
    Impl* impl_;
};

class Recorder : public welmo::term::TerminalDelegate {
  public:
    std::string sent;
    std::vector<std::string> oscs;
    std::vector<std::string> events;
    std::optional<std::string> clipboard;

    void send(std::string_view bytes) override { sent += bytes; }
    void oscReceived(std::string_view payload) override { oscs.emplace_back(payload); }
    void bell() override { events.emplace_back("bell"); }
    void titleChanged(const std::string& t) override { events.push_back("title:" + t); }
    void iconTitleChanged(const std::string& t) override { events.push_back("icon:" + t); }
    void currentDirectoryChanged(const std::optional<std::string>& d) override {
        events.push_back("cwd:" + d.value_or("<none>"));
    }
    void clipboardWrite(std::string_view b) override { events.push_back("clip:" + std::string(b)); }
    std::optional<std::string> clipboardRead() override { return clipboard; }
    void proprietary(std::string_view p) override { events.push_back("1337:" + std::string(p)); }
    void cursorStyleChanged(welmo::term::CursorStyle s) override {
        events.push_back("cursor:" + std::to_string(int(s)));
    }
    void colorsChanged() override { events.emplace_back("colors"); }
    void alternateScreenChanged(bool on) override { events.push_back(on ? "alt:on" : "alt:off"); }
};

} // namespace termtest
