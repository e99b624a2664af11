#pragma once
// What decides which widgets the menu panel holds. While it stays the same, a new snapshot only
// changes texts, colours and bars in place; any change of it builds the panel anew. The AI
// connection section and the login item's state are not part of it: they change in place.

#include "Tovik_Welmo/panel/model/PanelActions.hpp"
#include "Tovik_Welmo/panel/model/PanelTexts.hpp"
#include "Tovik_Welmo/shell/model/MonitorCore.hpp"
#include "Tovik_Welmo/shell/model/Settings.hpp"
#include "platform/UserDefaults.hpp"

#include <optional>
#include <string>
#include <vector>

namespace welmo {

struct MenuViewShape {
    bool sampled = false;
    MenuPage page = MenuPage::load;
    MeterStyle style = MeterStyle::bars;
    std::optional<MonitorCore::IgnoredQuit> ignoredQuit;
    std::optional<std::string> storeProblem;
    std::vector<std::string> settingsProblems;
    // Only its waiting for approval adds a link; the box itself follows.
    bool loginItemApproval = false;
    // Of the snapshot: the rows and lines that come and go.
    bool health = false;
    bool networkMeter = false;
    bool startupVolume = false;
    std::vector<std::string> otherVolumes; // path and name of each
    std::optional<std::string> thermalLine;
    bool lowPowerMode = false;
    std::vector<std::string> heavyPrograms; // what a row's buttons act on
    bool anyPrograms = false;
    // The system and apps pages' rows, each named by what it stands for; their texts follow.
    std::vector<std::string> pageRows;
    size_t logLines = 0; // on the log page; their texts follow
    bool operator==(const MenuViewShape&) const = default;
};

struct MenuViewInputs {
    const std::optional<WelmoSnapshot>& snapshot;
    MenuPage page;
    MeterStyle style;
    const std::optional<MonitorCore::IgnoredQuit>& ignoredQuit;
    const std::optional<std::string>& storeProblem;
    LoginItemStatus loginItem;
    const std::vector<WelmoStore::Action>& actions;
    std::vector<std::string> settingsProblems = {};
};

MenuViewShape menuViewShape(const MenuViewInputs& inputs);

// The header's error row while the status file cannot be written; the reason as the system gave it.
std::string storeProblemLine(const std::string& problem);
// The header's error row for each problem of the settings or the configuration.
std::string settingsProblemLine(const std::string& problem);
// What keeps the settings from being kept, in the interface's words, for that row.
std::string settingsProblemText(const platform::SettingsProblem& problem);

} // namespace welmo
