/*
 * Builds a menu of checkable actions: one per bar metric, then two exclusive layout choices and
 * two exclusive network styles, each under a section title. Every click only writes a setting.
 * sync() then reads the settings back into the check marks; it runs once at construction and again
 * each time the menu is about to show.
 */
#include "Tovik_Welmo/tray/ui/BarMetricsMenu.hpp"

#include "Tovik_Welmo/common/model/Localized.hpp"

#include <QFontMetrics>
#include <QStyle>
#include <algorithm>

namespace welmo {

namespace {
QString qs(const std::string& s) {
    return QString::fromStdString(s);
}
} // namespace

BarMetricsMenu::BarMetricsMenu(Settings& settings, QWidget* parent) : QMenu(parent), settings_(settings) {
    setTitle(qs(localized("В трее")));
    setObjectName("barMetricsMenu");
    for (BarMetric m : kAllBarMetrics) {
        QAction* a = addAction(qs(welmo::title(m)));
        a->setObjectName(QString("metric.") + rawValue(m));
        a->setCheckable(true);
        // Whatever the check mark says, the click switches the metric in or out of the list.
        connect(a, &QAction::triggered, this, [this, m] {
            settings_.setText(SettingsKeys::barMetrics, toggleBarMetric(settings_.barMetrics(), m));
        });
        metrics_[m] = a;
    }

    addSection(qs(localized("Показывать")));
    // The group is parented to the menu, so the menu owns it. Being exclusive by default, it keeps
    // one layout checked at a time.
    auto* layouts = new QActionGroup(this);
    for (auto [layout, text] : {std::pair{BarLayout::together, "Вместе, одним значком"},
                                std::pair{BarLayout::separate, "Каждую отдельно"}}) {
        QAction* a = addAction(qs(localized(text)));
        a->setObjectName(QString("layout.") + rawValue(layout));
        a->setCheckable(true);
        layouts->addAction(a);
        connect(a, &QAction::triggered, this,
                [this, layout = layout] { settings_.setText(SettingsKeys::barLayout, rawValue(layout)); });
        layouts_[layout] = a;
    }

    addSection(qs(localized("Сеть: исходящий над входящим")));
    auto* styles = new QActionGroup(this);
    for (auto [style, text] : {std::pair{NetworkStyle::numbers, "Сеть цифрами"},
                               std::pair{NetworkStyle::bars, "Сеть столбиками"}}) {
        QAction* a = addAction(qs(localized(text)));
        a->setObjectName(QString("network.") + rawValue(style));
        a->setCheckable(true);
        styles->addAction(a);
        connect(a, &QAction::triggered, this,
                [this, style = style] { settings_.setText(SettingsKeys::barNetworkStyle, rawValue(style)); });
        styles_[style] = a;
    }

    // Some styles leave the section titles out of the menu's width and cut them off.
    QFontMetrics metrics(font());
    int widest = 0;
    for (const char* title : {"Показывать", "Сеть: исходящий над входящим"}) {
        widest = std::max(widest, metrics.horizontalAdvance(qs(localized(title))));
    }
    // The widest of the two titles, plus the style's margin on both sides and 24 more. For
    // example, a 180-pixel title with 4-pixel margins gives 180 + 8 + 24 = 212.
    setMinimumWidth(widest + 2 * style()->pixelMetric(QStyle::PM_MenuHMargin, nullptr, this) + 24);

    connect(this, &QMenu::aboutToShow, this, &BarMetricsMenu::sync);
    sync();
}

void BarMetricsMenu::sync() {
    // A metric is checked only if it appears in the parsed list. Metrics missing from the list, or
    // all of them when it is empty, come out unchecked.
    auto listed = parseBarMetrics(settings_.barMetrics());
    for (auto& [m, a] : metrics_) {
        a->setChecked(std::find(listed.begin(), listed.end(), m) != listed.end());
    }
    // at() needs an action for every value the settings can return, as built in the loops above.
    layouts_.at(settings_.barLayout())->setChecked(true);
    styles_.at(settings_.barNetworkStyle())->setChecked(true);
}

} // namespace welmo
