/*
 * Keeps one process-wide list of pasted texts, newest first and without canonical duplicates, and
 * turns each entry into a one-line menu title.
 */
#include "Tovik_Welmo/terminal/model/TerminalPasteHistory.hpp"

#include "Tovik_Welmo/common/model/Localized.hpp"
#include "term/text/Graphemes.hpp"

#include <algorithm>

namespace welmo {

TerminalPasteHistory& TerminalPasteHistory::shared() {
    // Allocated once and never deleted, so it lives until the process ends.
    static auto* history = new TerminalPasteHistory;
    return *history;
}

void TerminalPasteHistory::add(const std::string& text) {
    std::erase_if(items_, [&](const std::string& item) { return Graphemes::canonicallyEqual(item, text); });
    items_.insert(items_.begin(), text);
    // Equal entries were removed before the insert, so the list is at most one over the limit and
    // dropping the oldest is enough.
    if (items_.size() > kMaxItems) {
        items_.pop_back();
    }
}

std::string TerminalPasteHistory::menuTitle(const std::string& text) {
    std::string shown;
    for (size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            continue; // CR LF is one line end
        }
        if (c == '\n') {
            shown += " \u23CE ";
        } else if (c < 0x20 || c == 0x7f) {
            // A tab would start the menu's shortcut column; other controls show as boxes.
            shown += ' ';
        } else {
            // Bytes from 0x80 up pass through unchanged, keeping UTF-8 sequences whole;
            // "ls\r\npwd" becomes "ls ⏎ pwd".
            shown += char(c);
        }
    }
    // The cut is made on the finished text, after the line-end marks are in.
    return Graphemes::prefix(shown, kTitleCharacters);
}

std::string TerminalPasteHistory::emptyTitle() {
    return localized("Пока ничего не вставляли");
}

} // namespace welmo
