#pragma once
// The disk-usage window's volume section: the volume's name with free and total space, the bar of
// its largest parts and the legend naming each part with its size.

#include "Tovik_Welmo/common/ui/PanelTheme.hpp"
#include "Tovik_Welmo/maintenance/model/DiskUsageWindow.hpp"

#include <QWidget>
#include <vector>

namespace welmo {

// The bar alone: 12 points high, segments side by side 1 point apart, each at least 2 points wide.
class VolumeBarStrip final : public QWidget {
  public:
    VolumeBarStrip(const VolumeBarScreen& screen, int64_t totalBytes, const Theme& theme,
                   QWidget* parent = nullptr);
    QSize sizeHint() const override;
    // The segments' rectangles at the current width, in drawing order.
    std::vector<QRectF> segmentRects() const;

  protected:
    void paintEvent(QPaintEvent*) override;
    bool event(QEvent* event) override;

  private:
    VolumeBarScreen screen_;
    int64_t total_;
    Theme theme_;
};

class VolumeBarView final : public QWidget {
  public:
    VolumeBarView(const DiskUsage::Volume& volume, const std::optional<DiskUsage::Report>& report,
                  const std::string& home, const Theme& theme, QWidget* parent = nullptr);
};

} // namespace welmo
