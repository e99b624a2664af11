#pragma once
// A headless copy of a session's screen and the bytes that repaint it on another terminal.

#include "term/engine/Terminal.hpp"

#include <memory>
#include <string>
#include <vector>

namespace welmo::term {

class ScreenMirror : private TerminalDelegate {
  public:
    ScreenMirror(int columns, int rows, size_t scrollbackLines);
    ScreenMirror(const ScreenMirror&) = delete;
    ScreenMirror& operator=(const ScreenMirror&) = delete;

    // The host feeds and resizes this terminal directly.
    std::unique_ptr<Terminal> terminal;

    // What the snapshot does with a sequence or character the output has left unfinished.
    enum class Unfinished {
        // Sent again at the end: a window that attaches goes on reading the same program, whose
        // next output finishes it there as it does here.
        Resend,
        // Left out: a saved screen is replayed before another program's output, which it must
        // not swallow.
        LeaveOut,
    };
    // How a line that wrapped into the next is written.
    enum class Wraps {
        // Out to the last column, the next one following without a line break, so that the
        // receiving terminal wraps there too.
        Kept,
        // As a line of its own: rows that do not depend on the ones before them, so that bytes
        // cut off at the front spoil only the row the cut falls in.
        Broken,
    };

    // Bytes that clear a terminal and repaint this screen with at most `maxScrollback` lines of
    // scrollback before it, then leave the terminal in this one's state: saved cursor, margins,
    // cursor (waiting to wrap where it waits), modes, character sets and pen. What is at its default
    // adds nothing.
    std::string snapshot(size_t maxScrollback, Unfinished unfinished = Unfinished::Resend,
                         Wraps wraps = Wraps::Kept) const;
    // Bytes that bring a terminal that read only part of the output, and was left in whatever state
    // that part put it (the other screen, margins, modes, character sets, a sequence half read),
    // to this one's state: it is reset first, and gets the snapshot and what the snapshot leaves
    // to a terminal that starts afresh (the colours the program set, the text and saved cursor of
    // the alternate screen while the main one is in use).
    std::string catchUp(size_t maxScrollback) const;

    static std::string sgr(const Attribute& attribute);
    static std::vector<std::string> colorParameters(Color color, int base);

  private:
    // A mirror has no program behind it: answers are dropped and notifications ignored; the base
    // delegate already answers every question with "none".
    void send(std::string_view) override {}
};

} // namespace welmo::term
