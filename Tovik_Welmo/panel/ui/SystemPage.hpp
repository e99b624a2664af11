#pragma once
// The system page: the machine's sensors and state as short rows, each led by a symbol, and the fan
// block at the end. The guide pictures show only the fan block, titled.

#include "Tovik_Welmo/common/ui/PanelTheme.hpp"
#include "Tovik_Welmo/fan/ui/FanRows.hpp"
#include "Tovik_Welmo/panel/model/SystemPageTexts.hpp"
#include "Tovik_Welmo/panel/ui/ProcessRows.hpp"

#include <QWidget>
#include <optional>

namespace welmo {

// Empty without a sensor report. `titled` wraps the rows in a section "Система"; `onlyFans` shows
// the fan block alone. Each row is handed to `follow`, which keeps its text current while the page
// stands.
QWidget* systemSection(const Theme& theme, const std::optional<SensorReport>& sensors, FanController* fans,
                       const std::optional<ZombieReport>& zombies, bool titled, bool onlyFans, bool debug,
                       SystemPageState& state, const RowFollow& follow = {});

} // namespace welmo
