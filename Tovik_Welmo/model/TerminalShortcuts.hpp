#pragma once
// The terminal's keyboard shortcuts. The commands were made for a keyboard with a Command key; here
// Command becomes Ctrl+Shift (Shift- or Option-Command add Alt), so that no shortcut takes a control
// character the shell reads (^C, ^D, ^W, ^K, ^T, ^Z and the rest stay the shell's).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace welmo {

enum class TerminalCommand {
    newWindow,
    newTab,
    splitVertically,
    splitHorizontally,
    toggleBroadcast,
    detachSession,
    closePane,
    closeWindow,
    previousMark,
    nextMark,
    copyLastOutput,
    clearBuffer,
    copy,
    paste,
    selectAll,
    find,
    findNext,
    findPrevious,
    biggerFont,
    smallerFont,
    actualSizeFont,
    selectPaneLeft,
    selectPaneRight,
    selectPaneUp,
    selectPaneDown,
    // The application's: they open a menu or a window over the pane.
    pasteHistory,
    commandPalette,
    allSchemes,
};

struct TerminalShortcut {
    TerminalCommand command;
    std::string title; // localisation key
    // Key sequences in the portable form "Ctrl+Shift+T"; the first is shown in menus, the others
    // are the same keys as keyboards report them with Shift held ("Ctrl+Shift+Plus" for "=").
    std::vector<std::string> keys;
};

const std::vector<TerminalShortcut>& terminalShortcuts();

// Modifier bits as key events carry them.
enum TerminalKeyModifier : unsigned { ctrlKey = 1, shiftKey = 2, altKey = 4, metaKey = 8 };

// The command of a key ("T", "Up", "Plus", …) with these modifiers; none when it is the shell's.
std::optional<TerminalCommand> terminalCommandFor(std::string_view key, unsigned modifiers);

} // namespace welmo
