#pragma once
// The three kinds of row of the apps page: a program with its quit button (the load page shows the
// same row for its heaviest programs), a process that has kept the processor busy for minutes, and
// a process an AI tool started, the last two with a stop button where they may be stopped.

#include "Tovik_Welmo/common/ui/PanelTheme.hpp"
#include "Tovik_Welmo/panel/model/PanelActions.hpp"

#include <QBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace welmo {

// What a row shows of a newer sample: false once its record has left the list it was built from.
using RowShow = std::function<bool(const WelmoSnapshot&)>;
// How the page's rows follow newer samples while the page keeps its rows; none: they do not.
using RowFollow = std::function<void(QWidget* row, RowShow show)>;
// How a list of rows follows newer samples while the page stands; none: it does not.
using ListFollow = std::function<void(std::function<void(const WelmoSnapshot&)> update)>;

// A row that keeps its room while hidden, so that the rows below it stay where they were.
void keepRoomWhenHidden(QWidget* row);

// The rows of one list, built for `records` and laid out in `rows` in that order, follow a newer
// sample's list place by place: a place whose record is still there shows its new figures, one that
// another record took shows a row built anew for that record (a row's buttons act on the record it
// was built for, never on whatever comes to its place), and a place past the newer list's end keeps
// its room empty at the list's foot. The list's length changes when the page is built again.
template <class Record, class ListOf, class IdentityOf, class FiguresOf, class MakeRow>
std::function<void(const WelmoSnapshot&)>
followedList(QBoxLayout* rows, const std::vector<QWidget*>& built, const std::vector<Record>& records,
             ListOf listOf, IdentityOf identityOf, FiguresOf figuresOf, MakeRow makeRow) {
    struct Place {
        QPointer<QWidget> row;
        std::string identity;
    };
    auto places = std::make_shared<std::vector<Place>>();
    for (size_t i = 0; i < built.size() && i < records.size(); ++i) {
        keepRoomWhenHidden(built[i]);
        places->push_back({built[i], identityOf(records[i])});
    }
    return [rows = QPointer<QWidget>(rows->parentWidget()), layout = rows, places, listOf, identityOf,
            figuresOf, makeRow](const WelmoSnapshot& now) {
        if (!rows) {
            return;
        }
        const auto newer = listOf(now);
        for (size_t i = 0; i < places->size(); ++i) {
            Place& place = (*places)[i];
            if (!place.row) {
                continue;
            }
            if (i >= newer.size()) {
                place.row->setVisible(false);
                continue;
            }
            if (const std::string identity = identityOf(newer[i]); identity != place.identity) {
                QWidget* fresh = makeRow(newer[i]);
                keepRoomWhenHidden(fresh);
                // In the room the place had: the page keeps its height while the hand is on it.
                fresh->setFixedHeight(place.row->height() > 0 ? place.row->height()
                                                              : place.row->sizeHint().height());
                layout->insertWidget(layout->indexOf(place.row), fresh);
                // Out of the layout first: hidden, a row keeps its room.
                layout->removeWidget(place.row);
                place.row->hide();
                place.row->deleteLater();
                place = {fresh, identity};
            } else if (auto* figures = place.row->template findChild<QLabel*>("figures")) {
                setLabelText(figures, figuresOf(newer[i]));
            }
            if (place.row->isHidden()) {
                place.row->setVisible(true);
            }
        }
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
