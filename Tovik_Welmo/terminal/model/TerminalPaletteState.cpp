/*
 * Holds the palette's commands, their usage record, the query, the ranked results and a selection
 * index into those results. Each query change resets the selection and reranks. results_ holds
 * pointers into commands_, so the commands must outlive the results.
 */
#include "Tovik_Welmo/terminal/model/TerminalPaletteState.hpp"

#include "Tovik_Welmo/common/model/Localized.hpp"

#include <algorithm>
#include <unordered_map>

namespace welmo {

TerminalPaletteState::TerminalPaletteState(std::vector<PaletteCommand> commands,
                                           std::map<std::string, CommandPalette::Usage> usage,
                                           std::function<CommandPalette::Date()> now)
    : commands_(std::move(commands)), usage_(std::move(usage)), now_(std::move(now)) {
    recompute();
}

void TerminalPaletteState::setQuery(std::string query) {
    query_ = std::move(query);
    selected_ = 0;
    recompute();
}

void TerminalPaletteState::recompute() {
    std::vector<CommandPalette::Item> items;
    items.reserve(commands_.size());
    // When ids repeat, the first command with the id answers for it.
    std::unordered_map<std::string, const PaletteCommand*> byID;
    for (const auto& c : commands_) {
        items.push_back({c.id, c.title});
        byID.emplace(c.id, &c);
    }
    // Ranking uses the time given by now_ at each recompute, so the same query can order
    // differently later.
    auto ids = CommandPalette::rank(items, query_, usage_, now_());
    // Cutting the ids to kMaxResults before the lookup keeps at most that many rows.
    if (ids.size() > kMaxResults) {
        ids.resize(kMaxResults);
    }
    results_.clear();
    for (const auto& id : ids) {
        // An id that rank returns but no command has is dropped.
        if (auto it = byID.find(id); it != byID.end()) {
            results_.push_back(it->second);
        }
    }
}

void TerminalPaletteState::down() {
    // With no results the upper bound is max(-1, 0) = 0, so the index stays at 0. With three
    // results it stops at 2.
    selected_ = std::min(selected_ + 1, std::max(int(results_.size()) - 1, 0));
}

void TerminalPaletteState::up() {
    selected_ = std::max(selected_ - 1, 0);
}

const PaletteCommand* TerminalPaletteState::current() const {
    // The check yields nullptr for an empty result list.
    if (selected_ >= 0 && size_t(selected_) < results_.size()) {
        return results_[size_t(selected_)];
    }
    return nullptr;
}

std::string TerminalPaletteState::title() {
    return localized("Палитра команд");
}

std::string TerminalPaletteState::placeholder() {
    return localized("Команда, схема, профиль…");
}

std::string TerminalPaletteState::nothingFound() {
    return localized("Ничего не нашлось");
}

} // namespace welmo
