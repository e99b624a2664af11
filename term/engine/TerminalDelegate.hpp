#pragma once
// What the engine tells its owner (a pane view, the screen mirror). Every callback has a default
// that does nothing or answers "no", so an owner overrides only what it uses.

#include "term/engine/Modes.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace welmo::term {

class TerminalDelegate {
  public:
    virtual ~TerminalDelegate() = default;

    // Bytes for the program: answers to queries, and encoded keys, pastes and mouse events.
    virtual void send(std::string_view bytes) { (void)bytes; }
    virtual void bell() {}
    virtual void titleChanged(const std::string& title) { (void)title; }
    virtual void iconTitleChanged(const std::string& title) { (void)title; }
    // OSC 7: a file URL or a path; none for an empty report.
    virtual void currentDirectoryChanged(const std::optional<std::string>& directory) { (void)directory; }
    // OSC 52 with data (already base64-decoded).
    virtual void clipboardWrite(std::string_view bytes) { (void)bytes; }
    // OSC 52 with "?": the clipboard's bytes, or none to send no answer.
    virtual std::optional<std::string> clipboardRead() { return std::nullopt; }
    // OSC 1337: the payload after "1337;".
    virtual void proprietary(std::string_view payload) { (void)payload; }
    virtual void cursorStyleChanged(CursorStyle style) { (void)style; }
    // The palette or a default colour changed: repaint.
    virtual void colorsChanged() {}
    virtual void alternateScreenChanged(bool active) { (void)active; }
    virtual void sizeChanged(int cols, int rows) {
        (void)cols;
        (void)rows;
    }
    // Every complete OSC string, whole, before it is acted on.
    virtual void oscReceived(std::string_view payload) { (void)payload; }
};

} // namespace welmo::term
