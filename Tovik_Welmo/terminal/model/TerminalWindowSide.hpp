#pragma once
// What the terminal client and the panes need of a terminal window: its panes in order, the pane
// commands act on, taking a pane out, the title, and whether typed input goes to every pane.

#include "Tovik_Welmo/terminal/model/TerminalSplitTree.hpp"

#include <optional>
#include <string>
#include <vector>

namespace welmo {

class TerminalPane;

// Where a window stands among the tabs of one frame: the frame (only compared) and its index.
struct TerminalTabPlace {
    const void* group = nullptr;
    size_t index = 0;
};

class TerminalWindowSide {
  public:
    virtual ~TerminalWindowSide() = default;

    // Depth first, in split order.
    virtual std::vector<TerminalPane*> panes() const = 0;
    // The pane with the keyboard focus, else the first pane; null for an empty window.
    virtual TerminalPane* focusedPane() const = 0;
    // Takes the pane out of the tree; the window closes when it was its last pane.
    virtual void removePane(TerminalPane& pane) = 0;
    virtual void setTitle(const std::string& title) = 0;
    // The folder the window stands for; none clears it.
    virtual void setRepresentedPath(const std::string* path) = 0;
    virtual bool broadcast() const = 0;
    // Shows the window, makes it the key window and focuses its pane.
    virtual void show() = 0;
    // Still open (not closed by the owner or by code).
    virtual bool isOpen() const = 0;

    // The drop-down window of the hot key; it is never saved in the layout.
    virtual bool isHotkey() const { return false; }
    // Shown on the screen (a hidden hot-key window is open but not visible).
    virtual bool isShown() const { return isOpen(); }
    // The window the keyboard goes to, in the active application.
    virtual bool isKey() const { return false; }
    // Takes the window off the screen; it stays open with its sessions.
    virtual void hideWindow() {}

    // The layout's view of the window: the place of its frame on the screen (shared by its tabs),
    // its tab place, its tree of panes; a split made while it is rebuilt, with the new pane's share.
    virtual std::optional<TerminalRect> frameRect() const { return std::nullopt; }
    // A place off every screen is brought back onto one.
    virtual void setFrameRect(const TerminalRect&) {}
    virtual std::optional<TerminalTabPlace> tabPlace() const { return std::nullopt; }
    virtual const TerminalSplitTree* splitTree() const { return nullptr; }
    // The new pane is second, beside (vertical) or below the pane; the first keeps `ratio`.
    virtual TerminalPane* splitPane(TerminalPane&, bool /*vertical*/, double /*ratio*/) { return nullptr; }
};

} // namespace welmo
