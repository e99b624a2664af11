#include "Tovik_Welmo/panel/ui/SystemPage.hpp"

#include "Tovik_Welmo/common/ui/PlainTip.hpp"

#include <QVBoxLayout>

namespace welmo {

namespace {

// A row shows the newer sample's row of the same kind (the same connection, the same fan), its
// symbol too (a battery that starts charging); without one the row has gone from the page.
RowShow rowText(QWidget* row) {
    const QString id = row->property("rowId").toString();
    auto* symbol = row->findChild<QLabel*>("symbol");
    auto* text = row->findChild<QLabel*>("rowText");
    return [row, id, symbol, text](const WelmoSnapshot& now) {
        for (const auto& newer : systemPageRows(now.sensors, now.zombies)) {
            if (qtext(newer.id) != id) {
                continue;
            }
            if (text) {
                setLabelText(text, newer.text);
            }
            if (symbol && symbol->property("symbol").toString() != qtext(newer.symbol)) {
                symbol->setProperty("symbol", qtext(newer.symbol));
                symbol->setPixmap(symbolPixmap(newer.symbol, 12, Theme::of(row->palette()).secondary,
                                               symbol->devicePixelRatioF()));
            }
            const QString tip = newer.tooltip.empty() ? QString() : plainTip(newer.tooltip);
            if (row->toolTip() != tip) {
                row->setToolTip(tip);
            }
            return true;
        }
        return false;
    };
}

} // namespace

QWidget* systemSection(const Theme& theme, const std::optional<SensorReport>& sensors, FanController* fans,
                       const std::optional<ZombieReport>& zombies, bool titled, bool onlyFans, bool debug,
                       SystemPageState& state, const RowFollow& follow) {
    auto* rows = new QWidget;
    rows->setObjectName("systemRows");
    // The fan block's buttons carry long texts in the panel's width: keep room around them.
    roomyButtons(rows);
    if (!sensors) {
        return rows;
    }
    auto* column = stack(rows, 3);
    if (!onlyFans) {
        for (const auto& row : systemDetailRows(*sensors, zombies)) {
            column->addWidget(iconRowWidget(theme, row));
        }
    }
    addFanBlock(column, theme, *sensors, fans, debug, state);
    if (follow) {
        // The fan block's rows too, each known by its identity.
        for (auto* row : rows->findChildren<QWidget*>("iconRow")) {
            follow(row, rowText(row));
        }
    }
    if (!titled || onlyFans) {
        return rows;
    }
    auto* section = new SectionView(systemTitle(), theme);
    section->setObjectName("systemSection");
    section->content()->addWidget(rows);
    return section;
}

} // namespace welmo
