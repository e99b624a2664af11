#pragma once
// What the two floating panels show, computed without a view: the quit suggestion's header, load
// line, rows and their states; the low-disk panel's lines.

#include "Tovik_Welmo/panel/model/PanelTexts.hpp"
#include "Tovik_Welmo/requests/model/LowDisk.hpp"
#include "core/monitor/WelmoSnapshot.hpp"
#include "core/store/Mailboxes.hpp"

#include <optional>
#include <string>
#include <vector>

namespace welmo {

// Quit suggestion. "AI просит освободить ресурсы" with "sparkles" exactly for the source "ai",
// else "Компьютер перегружен" with the gauge.
std::string suggestionTitle(const std::string& source);
std::string suggestionSymbol(const std::string& source);
// "Сейчас: <level>, процессор 93%, память 14.2 ГБ из 16.0 ГБ".
std::string suggestionLoadLine(const WelmoSnapshot& snapshot);
std::string suggestionQuestion();
// "процессор 12% · 1.5 ГБ": the snapshot's figures of the program when it still runs, else the item's.
std::string suggestionItemDetail(const QuitSuggestion::Item& item,
                                 const std::optional<WelmoSnapshot>& snapshot);
enum class ItemState { open, quit, kept };
// By name: two items of one name share their state.
ItemState suggestionItemState(const QuitSuggestion& suggestion, const QuitSuggestion::Item& item);

// What decides the quit-suggestion panel's widgets. While it stays the same, a new sample only
// changes the load line, the level's dot and each row's figures in place; any change of it (another
// suggestion, a row answered, the first sample) builds the panel anew.
struct SuggestionShape {
    struct Row {
        std::string name;
        std::string bundlePath; // the row's icon
        ItemState state = ItemState::open;
        bool operator==(const Row&) const = default;
    };
    bool present = false;
    std::string source;
    std::string reason;
    bool sampled = false;
    std::vector<Row> rows;
    bool operator==(const SuggestionShape&) const = default;
};
SuggestionShape suggestionShape(const std::optional<QuitSuggestion>& suggestion, bool sampled);

// Low disk.
// The symbol's tint: red below 5 GiB free, else orange.
Tint lowDiskTint(int64_t free);
std::string lowDiskTitle();
// "Свободно 9.6 ГБ из 460.4 ГБ".
std::string lowDiskFreeLine(const LowDiskModel& model);
// Only when space was taken since the compared point.
std::optional<std::string> lowDiskTakenLine(const LowDiskModel& model);
std::string lowDiskRecentHeading(const LowDiskModel& model);
std::string lowDiskNothingFound();
// The row's description of a grown folder in the interface language, and its dot's tint.
std::string lowDiskRowWhat(const DiskUsage::Change& change, const std::string& home);
Tint lowDiskRowTint(const DiskUsage::Change& change, const std::string& home);
// Only when at least one byte can be removed without loss.
std::optional<std::string> lowDiskSafeLine(const LowDiskModel& model);

// Everything the low-disk panel shows of its model. The check passes the model every sample, with
// bytes that move all the time; the panel is built again only when this changes.
struct LowDiskShown {
    Tint tint = Tint::orange;
    std::string freeLine;
    std::optional<std::string> takenLine;
    std::string recentHeading;
    bool scanning = false;
    bool scanned = false;
    std::vector<DiskUsage::Change> recent;
    std::optional<std::string> safeLine;
    bool operator==(const LowDiskShown&) const = default;
};
LowDiskShown lowDiskShown(const LowDiskModel& model);

} // namespace welmo
