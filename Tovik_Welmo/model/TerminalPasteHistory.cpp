/*
 * Holds one process-wide list of pasted texts, newest first and capped at kMaxItems, and makes the
 * menu titles shown for it.
 */
#include "Tovik_Welmo/model/TerminalPasteHistory.hpp"

#include "Tovik_Welmo/model/Localized.hpp"
#include "term/text/Graphemes.hpp"

#include <algorithm>

namespace welmo {

TerminalPasteHistory& TerminalPasteHistory::shared() {
    // Created on first call through a pointer, so the instance is not destroyed by static
    // destructors at exit.
    static auto* history = new TerminalPasteHistory;
    return *history;
}

void TerminalPasteHistory::add(const std::string& text) {
    // A text canonically equal to an earlier one replaces it and moves to the front instead of
    // appearing twice.
    std::erase_if(items_, [&](const std::string& item) { return Graphemes::canonicallyEqual(item, text); });
    items_.insert(items_.begin(), text);
    // Each call inserts one text, so one pop from the back, the oldest, keeps the length within
    // kMaxItems.
    if (items_.size() > kMaxItems) {
        items_.pop_back();
    }
}

std::string TerminalPasteHistory::menuTitle(const std::string& text) {
    std::string shown;
    // Each newline becomes a spaced return symbol so a multi-line paste reads on one menu line:
    // "ls\npwd" reads "ls ⏎ pwd" before the cut to kTitleCharacters graphemes.
    for (char c : text) {
        if (c == '\n') {
            shown += " \u23CE ";
        } else {
            shown += c;
        }
    }
    return Graphemes::prefix(shown, kTitleCharacters);
}

std::string TerminalPasteHistory::emptyTitle() {
    return localized("Пока ничего не вставляли");
}

std::string TerminalPasteHistory::menuTitleOfHistory() {
    return localized("История вставок…");
}

} // namespace welmo
