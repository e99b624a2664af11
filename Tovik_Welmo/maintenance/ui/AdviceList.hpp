#pragma once
// The "Советы" tab of the disk-usage window: what grew recently, then the advised folders and
// files grouped by how safe their removal is, each with the one button that leads to where to act.

#include "Tovik_Welmo/common/ui/PanelTheme.hpp"
#include "Tovik_Welmo/maintenance/model/DiskUsageWindow.hpp"

#include <QWidget>

namespace welmo {

class AdviceListView final : public QWidget {
  public:
    AdviceListView(DiskUsageModel& model, const Theme& theme, bool russian, QWidget* parent = nullptr);
};

} // namespace welmo
