#pragma once
// The terminal's keyboard shortcuts. The commands were made for a keyboard with a Command key; here
// Command becomes Ctrl+Shift (Shift- or Option-Command add Alt), so that no shortcut takes a control
// character the shell reads (^C, ^D, ^W, ^K, ^T, ^Z and the rest stay the shell's).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace welmo {

// Everything the terminal's keys, menus and command palette can ask for.
enum class TerminalAction {
    // Carried out by the focused pane or its window, the way a typed shortcut is.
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
    // The application's (kept last, see paneOrWindowAction): they open a window or a menu over the
    // pane, or change a setting.
    newWindow,
    pasteHistory,
    commandPalette,
    allSchemes,
    schemeReset,
    hotkeyWindow,
    settings,
    myMacs,
    secureInput,
};

// Whether the focused pane or its window carries the action out rather than the application.
constexpr bool paneOrWindowAction(TerminalAction action) {
    return action < TerminalAction::newWindow;
}

struct TerminalShortcut {
    TerminalAction command;
    std::string title; // localisation key
    // Key sequences in the portable form "Ctrl+Shift+T"; the first is shown in menus, the others
    // are the same keys as keyboards report them with Shift held ("Ctrl+Shift+Plus" for "=").
    std::vector<std::string> keys;
};

const std::vector<TerminalShortcut>& terminalShortcuts();

// Modifier bits as key events carry them.
enum TerminalKeyModifier : unsigned { ctrlKey = 1, shiftKey = 2, altKey = 4, metaKey = 8 };

// A key with modifiers as Linux keyboards label them and as the desktop's menus write them, the
// modifiers always in the order Ctrl, Alt, Shift, Super: keyLabel(ctrlKey | altKey, "D") is
// "Ctrl+Alt+D". Every shortcut the owner reads is written by this one function.
std::string keyLabel(unsigned modifiers, std::string_view key);
// A sequence of the shortcut table ("Ctrl+Shift+Alt+D", "Ctrl+Shift+Plus") as keyLabel writes it
// ("Ctrl+Alt+Shift+D", "Ctrl+Shift++").
std::string shortcutKeyLabel(std::string_view sequence);
// A modifier alone, as its key is labelled ("Alt").
std::string modifierName(TerminalKeyModifier modifier);

// The command of a key ("T", "Up", "Plus", …) with these modifiers; none when it is the shell's.
std::optional<TerminalAction> terminalCommandFor(std::string_view key, unsigned modifiers);

} // namespace welmo
