#pragma once
// The apps page of the menu panel: processes that have kept the processor busy for minutes, the
// heaviest programs with their quit buttons, the ways to the uninstall and updates windows, and the
// processes AI tools started that weigh something, with their stop buttons.

#include "Tovik_Welmo/common/ui/PanelTheme.hpp"
#include "Tovik_Welmo/panel/model/PanelActions.hpp"
#include "Tovik_Welmo/panel/ui/ProcessRows.hpp"

#include <QWidget>

namespace welmo {

// Each list of rows is handed to `follow`, which keeps it current while the page stands.
QWidget* appsPage(const Theme& theme, const WelmoSnapshot& snapshot, PanelActions& actions,
                  const ListFollow& follow = {});

} // namespace welmo
