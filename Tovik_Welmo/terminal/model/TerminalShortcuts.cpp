/*
 * Holds the one table of terminal shortcuts and turns its portable sequences into modifier bits
 * and key names. parse splits a sequence, keyLabel and shortcutKeyLabel write it for menus, and
 * terminalCommandFor scans the table for a key event. The table is built on the first call and
 * lives for the rest of the run.
 */
#include "Tovik_Welmo/terminal/model/TerminalShortcuts.hpp"

namespace welmo {

const std::vector<TerminalShortcut>& terminalShortcuts() {
    using C = TerminalAction;
    static const std::vector<TerminalShortcut> table = {
        {C::newWindow, "Новое окно", {"Ctrl+Shift+N"}},
        {C::newTab, "Новая вкладка", {"Ctrl+Shift+T"}},
        {C::splitVertically, "Разделить по вертикали", {"Ctrl+Shift+D"}},
        {C::splitHorizontally, "Разделить по горизонтали", {"Ctrl+Shift+Alt+D"}},
        {C::toggleBroadcast, "Ввод во все панели", {"Ctrl+Shift+Alt+I"}},
        {C::detachSession, "Отсоединить (сессии продолжат работать)", {"Ctrl+Shift+Alt+Q"}},
        {C::closePane, "Закрыть панель", {"Ctrl+Shift+W"}},
        {C::closeWindow, "Закрыть окно", {"Ctrl+Shift+Alt+W"}},
        {C::previousMark, "Предыдущая команда", {"Ctrl+Shift+Up"}},
        {C::nextMark, "Следующая команда", {"Ctrl+Shift+Down"}},
        {C::copyLastOutput, "Скопировать вывод последней команды", {"Ctrl+Shift+Alt+A"}},
        {C::clearBuffer, "Очистить буфер", {"Ctrl+Shift+K"}},
        {C::copy, "Скопировать", {"Ctrl+Shift+C"}},
        {C::paste, "Вставить", {"Ctrl+Shift+V", "Shift+Ins"}},
        {C::selectAll, "Выделить всё", {"Ctrl+Shift+A"}},
        {C::find, "Найти…", {"Ctrl+Shift+F"}},
        {C::findNext, "Найти далее", {"Ctrl+Shift+G"}},
        {C::findPrevious, "Найти ранее", {"Ctrl+Shift+Alt+G"}},
        {C::biggerFont, "Крупнее", {"Ctrl+Shift+Plus", "Ctrl+Shift+Equal"}},
        {C::smallerFont, "Мельче", {"Ctrl+Shift+Minus", "Ctrl+Shift+Underscore"}},
        {C::actualSizeFont, "Обычный размер", {"Ctrl+Shift+0", "Ctrl+Shift+ParenRight"}},
        {C::selectPaneLeft, "Панель слева", {"Ctrl+Shift+Alt+Left"}},
        {C::selectPaneRight, "Панель справа", {"Ctrl+Shift+Alt+Right"}},
        {C::selectPaneUp, "Панель сверху", {"Ctrl+Shift+Alt+Up"}},
        {C::selectPaneDown, "Панель снизу", {"Ctrl+Shift+Alt+Down"}},
        {C::pasteHistory, "История вставок…", {"Ctrl+Shift+H"}},
        {C::commandPalette, "Палитра команд…", {"Ctrl+Shift+P"}},
        {C::allSchemes, "Все схемы…", {"Ctrl+Shift+Alt+K"}},
    };
    return table;
}

namespace {

// "Ctrl+Shift+Alt+D" as its modifiers and its key.
std::pair<unsigned, std::string_view> parse(std::string_view sequence) {
    // Each leading "Ctrl", "Shift", "Alt" or "Meta" adds its bit: "Ctrl+Shift+Alt+D" gives 1 | 2 |
    // 4 = 7 and the key "D".
    unsigned modifiers = 0;
    while (true) {
        size_t plus = sequence.find('+');
        // With no '+' left, or one only at the very end, the rest is the key.
        if (plus == std::string_view::npos || plus + 1 == sequence.size()) {
            return {modifiers, sequence};
        }
        std::string_view part = sequence.substr(0, plus);
        if (part == "Ctrl") {
            modifiers |= ctrlKey;
        } else if (part == "Shift") {
            modifiers |= shiftKey;
        } else if (part == "Alt") {
            modifiers |= altKey;
        } else if (part == "Meta") {
            modifiers |= metaKey;
        } else {
            // An unknown part ends the scan and stays in the key along with everything after it:
            // "Ctrl+X+Y" gives Ctrl and the key "X+Y".
            return {modifiers, sequence};
        }
        sequence.remove_prefix(plus + 1);
    }
}

} // namespace

std::string modifierName(TerminalKeyModifier modifier) {
    switch (modifier) {
    case ctrlKey:
        return "Ctrl";
    case altKey:
        return "Alt";
    case shiftKey:
        return "Shift";
    case metaKey:
        // Meta is labelled "Super", as Linux keyboards call it.
        return "Super";
    }
    // A value that is not a single modifier gives an empty name.
    return {};
}

std::string keyLabel(unsigned modifiers, std::string_view key) {
    std::string out;
    // The order is fixed here, not by the bits or the table: "Ctrl+Shift+Alt+D" is written
    // "Ctrl+Alt+Shift+D"; bits beyond the four are ignored.
    for (auto m : {ctrlKey, altKey, shiftKey, metaKey}) {
        if (modifiers & m) {
            out += modifierName(m) + "+";
        }
    }
    return out + std::string(key);
}

std::string shortcutKeyLabel(std::string_view sequence) {
    auto [modifiers, key] = parse(sequence);
    // The key as menus write it: "Ctrl+Shift++", not the table's key name.
    const std::pair<std::string_view, std::string_view> names[] = {
        {"Plus", "+"}, {"Minus", "-"}, {"Equal", "="}, {"Underscore", "_"}, {"ParenRight", ")"}};
    for (const auto& [name, shown] : names) {
        // Only a whole key name is replaced, so "Plus" becomes "+" and "Ctrl+Shift+Plus" is
        // written "Ctrl+Shift++".
        if (key == name) {
            key = shown;
        }
    }
    return keyLabel(modifiers, key);
}

std::optional<TerminalAction> terminalCommandFor(std::string_view key, unsigned modifiers) {
    // A linear scan that parses every sequence again on each call; the first match in table order
    // wins.
    for (const auto& shortcut : terminalShortcuts()) {
        for (const auto& sequence : shortcut.keys) {
            auto [m, k] = parse(sequence);
            // Modifiers must match exactly and keys character for character, so an extra Super bit
            // or a lowercase "t" finds nothing.
            if (m == modifiers && k == key) {
                return shortcut.command;
            }
        }
    }
    return std::nullopt;
}

} // namespace welmo
