// The terminal's shortcuts: every command has keys of its own, and none of them is a key the shell
// reads.
#include "Tovik_Welmo/model/TerminalShortcuts.hpp"

#include <gtest/gtest.h>
#include <set>

using namespace welmo;

TEST(Shortcuts, NoTwoCommandsShareKeysAndEveryKeyHoldsCtrlAndShiftOrIsAnEditingKey) {
    std::set<std::string> seen;
    std::set<TerminalCommand> commands;
    for (const auto& s : terminalShortcuts()) {
        EXPECT_TRUE(commands.insert(s.command).second) << s.title;
        ASSERT_FALSE(s.keys.empty()) << s.title;
        for (const auto& k : s.keys) {
            EXPECT_TRUE(seen.insert(k).second) << k;
            bool commandKeys = k.rfind("Ctrl+Shift+", 0) == 0;
            EXPECT_TRUE(commandKeys || k == "Shift+Ins") << k;
        }
    }
}

TEST(Shortcuts, TheShellKeepsItsControlKeys) {
    for (const char* key :
         {"C", "D", "W", "K", "T", "Z", "L", "R", "U", "A", "E", "V", "Minus", "Underscore"}) {
        EXPECT_FALSE(terminalCommandFor(key, ctrlKey)) << "Ctrl+" << key;
        EXPECT_FALSE(terminalCommandFor(key, ctrlKey | altKey)) << "Ctrl+Alt+" << key;
        EXPECT_FALSE(terminalCommandFor(key, 0)) << key;
    }
    struct Case {
        const char* key;
        unsigned modifiers;
        TerminalCommand command;
    };
    const Case cases[] = {
        {"T", ctrlKey | shiftKey, TerminalCommand::newTab},
        {"D", ctrlKey | shiftKey, TerminalCommand::splitVertically},
        {"D", ctrlKey | shiftKey | altKey, TerminalCommand::splitHorizontally},
        {"W", ctrlKey | shiftKey, TerminalCommand::closePane},
        {"C", ctrlKey | shiftKey, TerminalCommand::copy},
        {"V", ctrlKey | shiftKey, TerminalCommand::paste},
        {"Ins", shiftKey, TerminalCommand::paste},
        {"F", ctrlKey | shiftKey, TerminalCommand::find},
        {"K", ctrlKey | shiftKey, TerminalCommand::clearBuffer},
        // The same key reported with or without its shifted symbol.
        {"Plus", ctrlKey | shiftKey, TerminalCommand::biggerFont},
        {"Equal", ctrlKey | shiftKey, TerminalCommand::biggerFont},
        {"Underscore", ctrlKey | shiftKey, TerminalCommand::smallerFont},
        {"ParenRight", ctrlKey | shiftKey, TerminalCommand::actualSizeFont},
        {"Left", ctrlKey | shiftKey | altKey, TerminalCommand::selectPaneLeft},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(terminalCommandFor(c.key, c.modifiers), c.command) << c.key;
    }
}
