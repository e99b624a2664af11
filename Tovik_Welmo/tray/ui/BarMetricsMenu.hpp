#pragma once
// The small menu through which the owner chooses what the menu bar shows: which metrics, together
// or each in its own item, and the network as numbers or bar charts. It only writes the settings;
// the items follow them.

#include "Tovik_Welmo/shell/model/Settings.hpp"

#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <map>

namespace welmo {

class BarMetricsMenu final : public QMenu {
    Q_OBJECT

  public:
    explicit BarMetricsMenu(Settings& settings, QWidget* parent = nullptr);

    // Sets every check mark from the settings (also done each time the menu opens).
    void sync();

    QAction* metricAction(BarMetric metric) const { return metrics_.at(metric); }
    QAction* layoutAction(BarLayout layout) const { return layouts_.at(layout); }
    QAction* styleAction(NetworkStyle style) const { return styles_.at(style); }

  private:
    Settings& settings_;
    std::map<BarMetric, QAction*> metrics_;
    std::map<BarLayout, QAction*> layouts_;
    std::map<NetworkStyle, QAction*> styles_;
};

} // namespace welmo
