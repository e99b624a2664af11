#pragma once
// The "Папки" tab of the disk-usage window: one folder of the scanned tree at a time, its
// subfolders with their sizes and shares, a way down and a way back up. The folder shown is the
// model's; the browser keeps nothing of its own.

#include "Tovik_Welmo/common/ui/PanelTheme.hpp"
#include "Tovik_Welmo/maintenance/model/DiskUsageWindow.hpp"

#include <QWidget>

namespace welmo {

class FolderBrowserView final : public QWidget {
  public:
    FolderBrowserView(DiskUsageModel& model, const Theme& theme, bool russian, QWidget* parent = nullptr);
};

} // namespace welmo
