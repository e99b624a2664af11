#include "Tovik_Welmo/panel/ui/AppsPage.hpp"

#include "Tovik_Welmo/panel/model/AppsPageTexts.hpp"
#include "Tovik_Welmo/panel/ui/ProcessRows.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace welmo {

QWidget* appsPage(const Theme& theme, const WelmoSnapshot& s, PanelActions& actions) {
    auto* page = new QWidget;
    auto* column = stack(page, 10);

    if (auto busy = longRunningShown(s.longCPU); !busy.empty()) {
        auto* section = new SectionView(longRunningTitle(), theme);
        section->setObjectName("longRunning");
        for (const auto& p : busy) {
            section->content()->addWidget(longRunningRow(theme, p, actions));
        }
        column->addWidget(section);
    }
    if (auto programs = programsShown(s.apps); !programs.empty()) {
        auto* section = new SectionView(programsTitle(), theme);
        section->setObjectName("programs");
        for (const auto& app : programs) {
            section->content()->addWidget(programRow(theme, app, actions));
        }
        column->addWidget(section);
    }

    auto* links = new QWidget;
    links->setObjectName("programLinks");
    auto* line = new QHBoxLayout(links);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(14);
    auto* uninstall = linkButton(uninstallLinkText(), theme);
    uninstall->setObjectName("uninstallLink");
    auto* updates = linkButton(updatesLinkText(), theme);
    updates->setObjectName("updatesLink");
    QObject::connect(uninstall, &QToolButton::clicked, uninstall, [&actions] { actions.openUninstall(); });
    QObject::connect(updates, &QToolButton::clicked, updates, [&actions] { actions.openUpdates(); });
    line->addWidget(uninstall);
    line->addWidget(updates);
    line->addStretch(1);
    column->addWidget(links);

    if (auto tasks = aiTasksShown(s.aiTasks); !tasks.empty()) {
        auto* section = new SectionView(aiTasksTitle(), theme);
        section->setObjectName("aiTasks");
        for (const auto& task : tasks) {
            section->content()->addWidget(aiTaskRow(theme, task, actions));
        }
        column->addWidget(section);
    }
    return page;
}

} // namespace welmo
