#pragma once
// What the terminal client and the panes need of a terminal window: its panes in order, the pane
// commands act on, taking a pane out, the title, and whether typed input goes to every pane.

#include <string>
#include <vector>

namespace welmo {

class TerminalPane;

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
};

} // namespace welmo
