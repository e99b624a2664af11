#pragma once
// The texts pasted into panes during this run, newest first, so that one can be pasted again from
// a menu. Kept in memory only.

#include <string>
#include <vector>

namespace welmo {

class TerminalPasteHistory {
  public:
    static constexpr size_t kMaxItems = 30;
    static constexpr size_t kTitleCharacters = 80;

    static TerminalPasteHistory& shared();

    // An equal entry (canonically equivalent text) moves to the front.
    void add(const std::string& text);
    const std::vector<std::string>& items() const { return items_; }

    // A menu item's title: line feeds (CR LF too) shown as " ⏎ ", other control characters as
    // spaces, cut to the first 80 characters.
    static std::string menuTitle(const std::string& text);
    // The one disabled item of an empty history.
    static std::string emptyTitle();

  private:
    std::vector<std::string> items_;
};

} // namespace welmo
