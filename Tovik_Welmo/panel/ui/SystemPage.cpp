#include "Tovik_Welmo/panel/ui/SystemPage.hpp"

#include <QVBoxLayout>

namespace welmo {

QWidget* systemSection(const Theme& theme, const std::optional<SensorReport>& sensors, FanController* fans,
                       const std::optional<ZombieReport>& zombies, bool titled, bool onlyFans, bool debug,
                       SystemPageState& state) {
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
    if (!titled || onlyFans) {
        return rows;
    }
    auto* section = new SectionView(systemTitle(), theme);
    section->setObjectName("systemSection");
    section->content()->addWidget(rows);
    return section;
}

} // namespace welmo
