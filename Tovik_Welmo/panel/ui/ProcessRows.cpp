/*
 * Builds the three row widgets of the apps page from their model texts, which supply the name, the
 * figures and the flags for the tag and buttons. All three share line() for their fixed height and
 * spacing, an elided name with its full text as tooltip, and a label named "figures". followedList
 * finds that label and updates it in place. Buttons capture the actions by reference and the
 * record or pid by value, so they act on what the row was built for.
 */
#include "Tovik_Welmo/panel/ui/ProcessRows.hpp"

#include "Tovik_Welmo/common/model/Localized.hpp"
#include "Tovik_Welmo/common/ui/PlainTip.hpp"
#include "Tovik_Welmo/common/ui/SteadyLayout.hpp"
#include "Tovik_Welmo/maintenance/ui/UninstallWorkspace.hpp"
#include "Tovik_Welmo/panel/model/AppsPageTexts.hpp"

#include <QHBoxLayout>
#include <QMenu>

namespace welmo {

namespace {

QHBoxLayout* line(QWidget* owner) {
    // A row keeps its height: a long page grows rather than pressing its rows together.
    owner->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Together with the fixed vertical policy, this keeps every row at least 18 high.
    owner->setMinimumHeight(18);
    // New figures of the same width repaint the figures alone.
    return steadyRow(owner, 6);
}

QLabel* figuresLabel(const std::string& text, const Theme& theme) {
    auto* label = figureLabel(text, TextStyle::caption, theme.secondary);
    label->setObjectName("figures");
    return label;
}

// The name keeps to one line and gives way to the figures; the whole name is in its tooltip, shown
// as written even when it looks like markup.
QLabel* nameLabel(const std::string& text, const Theme& theme) {
    auto* label = elidedLabel(text, TextStyle::body, theme.primary);
    label->setObjectName("name");
    label->setToolTip(plainTip(text));
    return label;
}

QToolButton* stopButton(const Theme& theme, int32_t pid, PanelActions& actions) {
    auto* stop = symbolButton("xmark.circle", 14, theme.secondary, stopTooltip());
    stop->setObjectName("stopButton");
    // actions is captured by reference, so the PanelActions must outlive the button. With stop as
    // the context, the connection ends when the button is destroyed.
    QObject::connect(stop, &QToolButton::clicked, stop, [&actions, pid] { actions.stopProcess(pid); });
    return stop;
}

} // namespace

// Turns on retainSizeWhenHidden, so a hidden row still holds its space in the layout.
void keepRoomWhenHidden(QWidget* row) {
    QSizePolicy policy = row->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    row->setSizePolicy(policy);
}

QWidget* programRow(const Theme& theme, const AppGroup& app, PanelActions& actions) {
    auto text = programRowText(app);
    auto* w = new QWidget;
    w->setObjectName("programRow");
    w->setProperty("bundlePath", qtext(app.bundlePath));
    auto* row = line(w);
    auto* icon = new QLabel;
    // Drawn at 16 by 16 in a fixed 16 by 16 label, so the names of all program rows start at the
    // same x.
    icon->setPixmap(programIcon(app.bundlePath).pixmap(16, 16));
    icon->setFixedSize(16, 16);
    row->addWidget(icon);
    auto* name = nameLabel(text.name, theme);
    // Stretch 1: the name takes the spare width and is elided first, while the figures keep their
    // natural width.
    row->addWidget(name, 1);
    if (text.aiTag) {
        row->addWidget(new TagView("AI", theme.color(Tint::purple)));
    }
    row->addWidget(figuresLabel(text.figures, theme));
    if (text.quitButton) {
        auto* quit = linkButton(localized("Закрыть"), theme);
        quit->setObjectName("quitButton");
        quit->setToolTip(qtext(localized("Правый клик — закрыть принудительно")));
        quit->setContextMenuPolicy(Qt::CustomContextMenu);
        // app is copied into the lambda, so the quit acts on the program this row was built for.
        // false asks for a normal quit.
        QObject::connect(quit, &QToolButton::clicked, quit, [&actions, app] { actions.quitApp(app, false); });
        QObject::connect(quit, &QToolButton::customContextMenuRequested, quit,
                         [&actions, quit, app](const QPoint& at) {
                             // The menu lives on the stack: exec blocks until it closes, and it is
                             // then destroyed.
                             QMenu menu;
                             menu.addAction(qtext(localized("Закрыть принудительно")),
                                            [&actions, app] { actions.quitApp(app, true); });
                             // at is in the button's coordinates, so it is mapped to global for
                             // exec.
                             menu.exec(quit->mapToGlobal(at));
                         });
        row->addWidget(quit);
    }
    return w;
}

QWidget* longRunningRow(const Theme& theme, const LongCPUProcess& process, PanelActions& actions) {
    auto text = longRunningRowText(process);
    auto* w = new QWidget;
    w->setObjectName("longRunningRow");
    w->setProperty("pid", text.pid);
    auto* row = line(w);
    auto* flame = symbolLabel("flame", 14, theme.color(Tint::orange));
    // The same 16-point width as a program row's icon keeps names aligned.
    flame->setFixedWidth(16);
    flame->setAlignment(Qt::AlignCenter);
    row->addWidget(flame);
    row->addWidget(nameLabel(text.name, theme), 1);
    if (text.aiTag) {
        row->addWidget(new TagView("AI", theme.color(Tint::purple)));
    }
    row->addWidget(figuresLabel(text.figures, theme));
    if (text.stopButton) {
        row->addWidget(stopButton(theme, text.pid, actions));
    }
    return w;
}

QWidget* aiTaskRow(const Theme& theme, const ProcessSample& task, PanelActions& actions) {
    auto text = aiTaskRowText(task);
    auto* w = new QWidget;
    w->setObjectName("aiTaskRow");
    w->setProperty("pid", text.pid);
    auto* row = line(w);
    auto* name = nameLabel(text.name, theme);
    // Replaces the name-only tooltip that nameLabel set with the task's own tooltip text.
    name->setToolTip(plainTip(text.tooltip));
    row->addWidget(name, 1);
    auto* pid = styledLabel(text.pidText, theme, TextStyle::caption2, theme.tertiary);
    pid->setObjectName("pid");
    row->addWidget(pid);
    row->addWidget(figuresLabel(text.figures, theme));
    // An AI task's row always gets a stop button, unlike a long-running row, where text.stopButton
    // decides.
    row->addWidget(stopButton(theme, text.pid, actions));
    return w;
}

} // namespace welmo
