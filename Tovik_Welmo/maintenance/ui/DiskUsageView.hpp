#pragma once
// The whole content of the disk-usage window: the volume picker, the volume bar, the scan's status,
// the three tabs (advice, folders, big files), and the footer. Each part is rebuilt from the model
// when what it shows changes; scroll positions of untouched parts stay.

#include "Tovik_Welmo/common/ui/PanelTheme.hpp"
#include "Tovik_Welmo/maintenance/model/DiskUsageWindow.hpp"

#include <QWidget>
#include <functional>
#include <string>
#include <vector>

class QPushButton;

namespace welmo {

// A row of exclusive buttons, one per choice, the chosen one checked. Each is a stop of its own
// for Tab (a button group would leave only the checked one on the Tab order).
class SegmentedPicker final : public QWidget {
  public:
    SegmentedPicker(const std::vector<std::string>& titles, int chosen, std::function<void(int)> choose,
                    QWidget* parent = nullptr);
    int chosen() const;
    // Chooses as a click would.
    void click(int index);

  private:
    std::vector<QPushButton*> buttons_;
};

class DiskUsageView final : public QWidget {
  public:
    DiskUsageView(DiskUsageModel& model, std::function<void()> close, QWidget* parent = nullptr);
    // Rebuilds the parts that show what changed (a mask of DiskUsageModel::Change).
    void refresh(unsigned changes);
    void rebuildAll();

  protected:
    void changeEvent(QEvent* event) override;

  private:
    void buildTop(const Theme& theme);
    void buildStatus(const Theme& theme);
    void buildTabs(const Theme& theme);
    void buildContent(const Theme& theme);
    void buildBanner(const Theme& theme);

    DiskUsageModel& model_;
    std::function<void()> close_;
    bool russian_;
    QWidget* top_ = nullptr;
    QWidget* status_ = nullptr;
    QWidget* tabs_ = nullptr;
    QWidget* content_ = nullptr;
    QWidget* banner_ = nullptr;
    QWidget* topSlot_;
    QWidget* statusSlot_;
    QWidget* tabsSlot_;
    QWidget* contentSlot_;
    QWidget* bannerSlot_;
    QWidget* footer_;
    bool rebuilding_ = false;
};

} // namespace welmo
