// The terminal's shortcuts: every command has keys of its own, and none of them is a key the shell
// reads.
#include "Tovik_Welmo/terminal/model/TerminalShortcuts.hpp"

#include <gtest/gtest.h>
#include <set>

using namespace welmo;

// Checks the whole shortcut table at once. Each command appears in it only once and has at least
// one key, and no key string turns up twice across commands. Each key must start with
// "Ctrl+Shift+" or be exactly "Shift+Ins". The ASSERT on empty keys stops the test, because
// otherwise the inner loop would silently check nothing for that command.
TEST(Shortcuts, NoTwoCommandsShareKeysAndEveryKeyHoldsCtrlAndShiftOrIsAnEditingKey) {
    std::set<std::string> seen;
    std::set<TerminalAction> commands;
    for (const auto& s : terminalShortcuts()) {
        // set::insert reports false in .second when the value is already there, so a second row
        // for the same command fails here with that row's title.
        EXPECT_TRUE(commands.insert(s.command).second) << s.title;
        ASSERT_FALSE(s.keys.empty()) << s.title;
        for (const auto& k : s.keys) {
            EXPECT_TRUE(seen.insert(k).second) << k;
            // rfind from position 0 can only match at the start, so this is a prefix test:
            // "Ctrl+Shift+T" passes, while "Ctrl+Alt+Shift+T" or "Alt+Ctrl+Shift+T" would not.
            bool commandKeys = k.rfind("Ctrl+Shift+", 0) == 0;
            EXPECT_TRUE(commandKeys || k == "Shift+Ins") << k;
        }
    }
}

TEST(Shortcuts, TheShellKeepsItsControlKeys) {
    // For each key the shell uses, Ctrl alone, Ctrl with Alt, and no modifier at all must give a
    // result that tests false, so the keypress goes on to the shell.
    for (const char* key :
         {"C", "D", "W", "K", "T", "Z", "L", "R", "U", "A", "E", "V", "Minus", "Underscore"}) {
        EXPECT_FALSE(terminalCommandFor(key, ctrlKey)) << "Ctrl+" << key;
        EXPECT_FALSE(terminalCommandFor(key, ctrlKey | altKey)) << "Ctrl+Alt+" << key;
        EXPECT_FALSE(terminalCommandFor(key, 0)) << key;
    }
    struct Case {
        const char* key;
        unsigned modifiers;
        TerminalAction command;
    };
    // The same key can name different commands by modifier: D with Ctrl+Shift splits vertically
    // and, with Alt added, horizontally. Paste is reachable both by Ctrl+Shift+V and by Shift+Ins.
    const Case cases[] = {
        {"T", ctrlKey | shiftKey, TerminalAction::newTab},
        {"D", ctrlKey | shiftKey, TerminalAction::splitVertically},
        {"D", ctrlKey | shiftKey | altKey, TerminalAction::splitHorizontally},
        {"W", ctrlKey | shiftKey, TerminalAction::closePane},
        {"C", ctrlKey | shiftKey, TerminalAction::copy},
        {"V", ctrlKey | shiftKey, TerminalAction::paste},
        {"Ins", shiftKey, TerminalAction::paste},
        {"F", ctrlKey | shiftKey, TerminalAction::find},
        {"K", ctrlKey | shiftKey, TerminalAction::clearBuffer},
        // The same key reported with or without its shifted symbol.
        {"Plus", ctrlKey | shiftKey, TerminalAction::biggerFont},
        {"Equal", ctrlKey | shiftKey, TerminalAction::biggerFont},
        {"Underscore", ctrlKey | shiftKey, TerminalAction::smallerFont},
        {"ParenRight", ctrlKey | shiftKey, TerminalAction::actualSizeFont},
        {"Left", ctrlKey | shiftKey | altKey, TerminalAction::selectPaneLeft},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(terminalCommandFor(c.key, c.modifiers), c.command) << c.key;
    }
}
