/*
 * Checks that shortcuts are written the same way wherever the user sees them. Modifier names
 * follow a fixed order whatever bits are set. Each command's label must survive a round trip
 * through QKeySequence's native text, which the menus use. Menu items and palette entries that
 * share a title must show identical shortcut text.
 */
#include "Tovik_Welmo/terminal/model/TerminalActions.hpp"
#include "Tovik_Welmo/terminal/model/TerminalHotkey.hpp"
#include "Tovik_Welmo/terminal/model/TerminalShortcuts.hpp"

#include <QKeySequence>
#include <QString>
#include <gtest/gtest.h>
#include <map>

using namespace welmo;

namespace {

TEST(ShortcutLabels, ModifiersComeInTheDesktopsOrder) {
    // The bits are given Shift, Alt, Ctrl, yet the label comes out Ctrl, Alt, Shift, so the order
    // comes from the function and not from the argument.
    EXPECT_EQ(keyLabel(shiftKey | altKey | ctrlKey, "D"), "Ctrl+Alt+Shift+D");
    EXPECT_EQ(keyLabel(metaKey | ctrlKey, "F12"), "Ctrl+Super+F12");
    EXPECT_EQ(keyLabel(0, "F12"), "F12");
    EXPECT_EQ(modifierName(altKey), "Alt");
    EXPECT_EQ(shortcutKeyLabel("Ctrl+Shift+Alt+D"), "Ctrl+Alt+Shift+D");
    // The key name "Plus" is written as its symbol, which yields the doubled "++".
    EXPECT_EQ(shortcutKeyLabel("Ctrl+Shift+Plus"), "Ctrl+Shift++");
    EXPECT_EQ(shortcutLabel(TerminalAction::splitHorizontally), "Ctrl+Alt+Shift+D");
}

// The menus draw a shortcut the way Qt writes its key sequence; the palette writes the text the
// table gives. Both must read the same for every command.
TEST(ShortcutLabels, MenusAndThePaletteWriteEveryShortcutAlike) {
    for (const auto& s : terminalShortcuts()) {
        std::string label = shortcutLabel(s.command);
        ASSERT_FALSE(label.empty()) << s.title;
        QKeySequence keys(QString::fromStdString(label));
        // Parsing the label and printing it back as native text must give the same string; any
        // spelling Qt rewrites would show differently in menus than in the palette.
        EXPECT_EQ(keys.toString(QKeySequence::NativeText).toStdString(), label) << s.title;
    }
    std::map<std::string, std::string> menuShortcut;
    // Only items that carry a shortcut are recorded, keyed by title, so palette entries are
    // matched to menu items by title alone.
    for (const auto& menu : terminalMenus({}, {"Welmo Dark"})) {
        for (const auto& item : menu.items) {
            if (!item.shortcut.empty()) {
                menuShortcut[item.title] = item.shortcut;
            }
        }
    }
    size_t compared = 0;
    for (const auto& command : makePaletteCommands({}, std::make_shared<TerminalActionHandler>())) {
        if (auto it = menuShortcut.find(command.title); it != menuShortcut.end()) {
            EXPECT_EQ(command.detail, it->second) << command.title;
            ++compared;
        }
    }
    // More than ten matches are required, so the test fails instead of passing vacuously when
    // titles stop lining up.
    EXPECT_GT(compared, 10u);
}

TEST(ShortcutLabels, HotKeyChoicesNameLinuxKeys) {
    std::map<std::string, std::string> titles;
    // The map is indexed by id, so a missing id reads as an empty title and fails its comparison
    // instead of crashing.
    for (const auto& c : hotkeyChoices()) {
        titles[c.id] = c.title;
    }
    EXPECT_EQ(titles["optSpace"], "Alt+Пробел");
    EXPECT_EQ(titles["ctrlGrave"], "Ctrl+`");
    EXPECT_EQ(titles["optGrave"], "Alt+`");
    EXPECT_EQ(titles["cmdF12"], "Ctrl+Shift+F12") << "the combination the desktop is asked to grab";
}

} // namespace
