#pragma once
// The pane's context menu and its colour-scheme submenu, as lists of items the view turns into
// menus, and the two choices they lead to: a scheme for the current window (its window-only scheme
// when it has one, else the focused pane's profile) and dropping the window-only scheme.

#include "Tovik_Welmo/schemes/model/TerminalProfiles.hpp"

#include <optional>
#include <string>
#include <vector>

namespace welmo {

class TerminalPane;
class TerminalWindowSide;

namespace SchemeMenus {

enum class Command {
    copy,
    paste,
    splitVertically,
    splitHorizontally,
    chooseScheme, // the item's scheme name
    showSchemes,
    clearWindowScheme,
    clearBuffer,
    closePane,
};

struct Item {
    enum class Kind { command, separator, submenu };
    Kind kind = Kind::command;
    std::string title;
    Command command = Command::copy;
    std::string scheme; // what chooseScheme chooses
    std::vector<Item> submenu;

    bool operator==(const Item&) const = default;
};

// The recent schemes, newest first, or the built-in ones while nothing was chosen yet.
std::vector<std::string> menuNames(const TerminalProfiles& store);
// One item a name, "Все схемы…", and "Как в профиле" only while the pane has a window-only scheme.
std::vector<Item> schemeSubmenu(const TerminalProfiles& store,
                                const std::optional<std::string>& windowScheme);
// Copy, paste, the two splits, the scheme submenu, clearing the scrollback, closing the pane.
std::vector<Item> paneContextMenu(const TerminalProfiles& store,
                                  const std::optional<std::string>& windowScheme);

// Puts the pane's profile and the scheme in force for it on the pane.
void recolour(TerminalPane& pane, const TerminalProfiles& store);

// In a window whose focused pane has a window-only scheme, every pane of the window takes the name
// as its window-only scheme; otherwise the name goes into the focused pane's profile (the default
// profile without a window) for the appearance in use. The name goes first in the recent list.
void chooseScheme(TerminalProfiles& store, TerminalWindowSide* current, const std::string& name);
// Every pane of the window follows its profile again; nothing without a window.
void clearWindowScheme(const TerminalProfiles& store, TerminalWindowSide* current);

} // namespace SchemeMenus
} // namespace welmo
