#pragma once
// The fan block that closes the system page, computed without a view: one row per fan, then the
// controls for the fan helper's state (enable it, wait for its approval, choose a preset, or
// reinstall it), the controller's last problem, and the hidden "FanHelperDebug" ping.

#include "Tovik_Welmo/fan/model/FanController.hpp"
#include "Tovik_Welmo/panel/model/SystemPageTexts.hpp"
#include "core/monitor/SensorReport.hpp"

#include <optional>
#include <string>
#include <vector>

namespace welmo {

// Set outside the application; it shows the controls on machines without fans and adds the ping.
inline constexpr const char* kFanHelperDebugKey = "FanHelperDebug";

std::string fanRowText(const FanInfo& fan);

struct FanControls {
    enum class Kind { enable, approval, presets, unavailable };
    Kind kind = Kind::enable;
    // enable, approval and unavailable: the button's title.
    std::string button;
    // approval: the hint; unavailable: the helper's reason.
    std::string text;
    // presets: the note under the picker, the ping button's title when the debug setting is on,
    // and the last ping's answer (only with the ping button).
    std::string note;
    std::optional<std::string> pingButton;
    std::optional<std::string> pingResult;
    // Any state: the controller's last problem.
    std::optional<std::string> message;
    // enable and unavailable: the button waits, greyed out, while the registration it started (and
    // the owner's authorization) runs, so that one click asks once.
    bool waiting = false;
    bool operator==(const FanControls&) const = default;
};

struct FanBlock {
    std::vector<IconRow> rows;
    std::optional<FanControls> controls;
    // The fans a preset acts on.
    std::vector<FanInfo> fans;
    bool operator==(const FanBlock&) const = default;
};

FanControls fanControls(const FanController::HelperState& helper, const std::optional<std::string>& message,
                        bool debug, const std::optional<std::string>& pingResult, bool registering = false);
FanBlock fanBlock(const SensorReport& sensors, const FanController::HelperState& helper,
                  const std::optional<std::string>& message, bool debug,
                  const std::optional<std::string>& pingResult, bool registering = false);

// The picker's choices in order, and each one's label.
std::string fanPresetLabel(FanPreset preset);
// What a ping that could not reach the helper shows: said for the owner, the connection's words as a
// detail.
std::string pingErrorText(const std::string& error);

} // namespace welmo
