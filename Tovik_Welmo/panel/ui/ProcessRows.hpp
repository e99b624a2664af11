#pragma once
// The three kinds of row of the apps page: a program with its quit button (the load page shows the
// same row for its heaviest programs), a process that has kept the processor busy for minutes, and
// a process an AI tool started, the last two with a stop button where they may be stopped.

#include "Tovik_Welmo/common/ui/PanelTheme.hpp"
#include "Tovik_Welmo/panel/model/PanelActions.hpp"

#include <QLabel>
#include <QWidget>
#include <functional>
#include <string>

namespace welmo {

// What a row shows of a newer sample: false once its record has left the list it was built from.
using RowShow = std::function<bool(const WelmoSnapshot&)>;
// How the page's rows follow newer samples while the page keeps its rows; none: they do not.
using RowFollow = std::function<void(QWidget* row, RowShow show)>;

// A row's figures follow its own record, found in a newer sample's list by what the row stands for
// (never by its place, which another record may take while the row's buttons still act on this one).
template <class Record, class ListOf, class IdentityOf, class FiguresOf>
RowShow listedFigures(QWidget* row, const Record& record, ListOf listOf, IdentityOf identityOf,
                      FiguresOf figuresOf) {
    return [figures = row->findChild<QLabel*>("figures"), identity = identityOf(record), listOf, identityOf,
            figuresOf](const WelmoSnapshot& now) {
        for (const auto& newer : listOf(now)) {
            if (identityOf(newer) == identity) {
                if (figures) {
                    setLabelText(figures, figuresOf(newer));
                }
                return true;
            }
        }
        return false;
    };
}

// The row's object name is "programRow", its property "bundlePath" the program's; the quit button
// is "quitButton", its context menu holds the forced quit.
QWidget* programRow(const Theme& theme, const AppGroup& app, PanelActions& actions);
// "longRunningRow" with the property "pid"; an AI task's row has the "stopButton".
QWidget* longRunningRow(const Theme& theme, const LongCPUProcess& process, PanelActions& actions);
// "aiTaskRow" with the property "pid" and its "stopButton".
QWidget* aiTaskRow(const Theme& theme, const ProcessSample& task, PanelActions& actions);

} // namespace welmo
