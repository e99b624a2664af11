#pragma once
// What the command palette shows while it is open: the query, the ranked result list (at most 200
// rows) and the highlighted row, moved by the arrow keys. The table and the usage snapshot are
// those of the opening.

#include "Tovik_Welmo/terminal/model/TerminalActions.hpp"
#include "term/palette/CommandPalette.hpp"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace welmo {

class TerminalPaletteState {
  public:
    static constexpr size_t kMaxResults = 200;

    TerminalPaletteState(std::vector<PaletteCommand> commands,
                         std::map<std::string, CommandPalette::Usage> usage,
                         std::function<CommandPalette::Date()> now);

    const std::string& query() const { return query_; }
    // A new query puts the highlight back on the first row.
    void setQuery(std::string query);
    const std::vector<const PaletteCommand*>& results() const { return results_; }
    int selected() const { return selected_; }
    void down();
    void up();
    // The highlighted command; none with an empty list.
    const PaletteCommand* current() const;
    const std::vector<PaletteCommand>& commands() const { return commands_; }

    static std::string title();
    static std::string placeholder();
    static std::string nothingFound();

  private:
    void recompute();

    std::vector<PaletteCommand> commands_;
    std::map<std::string, CommandPalette::Usage> usage_;
    std::function<CommandPalette::Date()> now_;
    std::string query_;
    int selected_ = 0;
    std::vector<const PaletteCommand*> results_;
};

} // namespace welmo
