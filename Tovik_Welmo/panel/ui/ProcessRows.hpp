#pragma once
// The three kinds of row of the apps page: a program with its quit button (the load page shows the
// same row for its heaviest programs), a process that has kept the processor busy for minutes, and
// a process an AI tool started, the last two with a stop button where they may be stopped.

#include "Tovik_Welmo/common/ui/PanelTheme.hpp"
#include "Tovik_Welmo/panel/model/PanelActions.hpp"

#include <QWidget>

namespace welmo {

// The row's object name is "programRow", its property "bundlePath" the program's; the quit button
// is "quitButton", its context menu holds the forced quit.
QWidget* programRow(const Theme& theme, const AppGroup& app, PanelActions& actions);
// "longRunningRow" with the property "pid"; an AI task's row has the "stopButton".
QWidget* longRunningRow(const Theme& theme, const LongCPUProcess& process, PanelActions& actions);
// "aiTaskRow" with the property "pid" and its "stopButton".
QWidget* aiTaskRow(const Theme& theme, const ProcessSample& task, PanelActions& actions);

} // namespace welmo
