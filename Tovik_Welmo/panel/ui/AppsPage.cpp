/*
 * Builds the apps page as a column: long-running processes, heavy programs, a line with the
 * uninstall and updates links, then AI tasks. Each list is described by a RowList, three function
 * pointers that take the records out of a snapshot, give a record's identity and give its figures.
 * addSection makes one row widget per record and, when a follow callback is present, passes it a
 * followed list built from the same pointers, so that newer snapshots can update the rows. An
 * empty list adds no section.
 */
#include "Tovik_Welmo/panel/ui/AppsPage.hpp"

#include "Tovik_Welmo/panel/model/AppsPageTexts.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace welmo {

namespace {

// One list of the page, how a newer sample gives it, and what a row of it shows.
template <class Record> struct RowList {
    // Plain function pointers, so each entry must be a free function or a lambda without captures.
    std::vector<Record> (*of)(const WelmoSnapshot& snapshot);
    std::string (*identity)(const Record& record);
    std::string (*figures)(const Record& record);
};

// A titled section of rows, none when the list is empty.
template <class Record, class MakeRow>
void addSection(QVBoxLayout* column, const Theme& theme, const std::string& title, const char* name,
                const WelmoSnapshot& s, RowList<Record> list, MakeRow makeRow, const ListFollow& follow) {
    // The same `list.of` is passed to followedList below, so later snapshots are read the same way
    // as this one.
    auto records = list.of(s);
    if (records.empty()) {
        return;
    }
    auto* section = new SectionView(title, theme);
    section->setObjectName(name);
    std::vector<QWidget*> rows;
    for (const auto& record : records) {
        rows.push_back(makeRow(record));
        // Adding the row to the section's layout reparents it to the section, which then owns it.
        section->content()->addWidget(rows.back());
    }
    // ListFollow defaults to empty; without it the rows stay as built from this snapshot.
    if (follow) {
        follow(
            followedList(section->content(), rows, records, list.of, list.identity, list.figures, makeRow));
    }
    column->addWidget(section);
}

const RowList<LongCPUProcess> kLongRunning{
    [](const WelmoSnapshot& s) { return longRunningShown(s.longCPU); }, longRunningIdentity,
    [](const LongCPUProcess& p) { return longRunningRowText(p).figures; }};
const RowList<AppGroup> kPrograms{[](const WelmoSnapshot& s) { return programsShown(s.apps); },
                                  programIdentity,
                                  [](const AppGroup& app) { return programRowText(app).figures; }};
const RowList<ProcessSample> kAITasks{[](const WelmoSnapshot& s) { return aiTasksShown(s.aiTasks); },
                                      aiTaskIdentity,
                                      [](const ProcessSample& task) { return aiTaskRowText(task).figures; }};

} // namespace

QWidget* appsPage(const Theme& theme, const WelmoSnapshot& s, PanelActions& actions,
                  const ListFollow& follow) {
    auto* page = new QWidget;
    auto* column = stack(page, 10);

    // Each row lambda captures theme by value but actions by reference, so the PanelActions must
    // outlive the page and any followed list.
    addSection(
        column, theme, longRunningTitle(), "longRunning", s, kLongRunning,
        [theme, &actions](const LongCPUProcess& p) { return longRunningRow(theme, p, actions); }, follow);
    addSection(
        column, theme, programsTitle(), "programs", s, kPrograms,
        [theme, &actions](const AppGroup& app) { return programRow(theme, app, actions); }, follow);

    auto* links = new QWidget;
    links->setObjectName("programLinks");
    auto* line = new QHBoxLayout(links);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(14);
    auto* uninstall = linkButton(uninstallLinkText(), theme);
    uninstall->setObjectName("uninstallLink");
    auto* updates = linkButton(updatesLinkText(), theme);
    updates->setObjectName("updatesLink");
    // The button is the connection's context object, so the connection ends when the link is
    // destroyed.
    QObject::connect(uninstall, &QToolButton::clicked, uninstall, [&actions] { actions.openUninstall(); });
    QObject::connect(updates, &QToolButton::clicked, updates, [&actions] { actions.openUpdates(); });
    line->addWidget(uninstall);
    line->addWidget(updates);
    // The stretch keeps both links together at the leading edge.
    line->addStretch(1);
    column->addWidget(links);

    addSection(
        column, theme, aiTasksTitle(), "aiTasks", s, kAITasks,
        [theme, &actions](const ProcessSample& task) { return aiTaskRow(theme, task, actions); }, follow);
    return page;
}

} // namespace welmo
