#pragma once
// The low-disk panel's content: how much is free, how much was taken in the last week, what grew
// (from the quick scan), what could go without loss, and the ways to the disk windows.

#include "Tovik_Welmo/requests/model/FloatingPanelTexts.hpp"
#include "Tovik_Welmo/requests/model/LowDisk.hpp"
#include "Tovik_Welmo/requests/ui/FloatingPanel.hpp"

#include <QWidget>
#include <functional>
#include <string>

namespace welmo {

struct LowDiskButtons {
    std::function<void()> close;
    std::function<void()> showUsage;
    std::function<void()> freeSpace;
};

class LowDiskView final : public RebuiltView {
  public:
    static constexpr int kWidth = 480;

    LowDiskView(const LowDiskModel& model, LowDiskButtons buttons, std::string home,
                QWidget* parent = nullptr);

    // Built again only when what it shows has changed.
    void refresh();

  protected:
    void build() override;

  private:
    const LowDiskModel& model_;
    LowDiskShown shown_;
    LowDiskButtons buttons_;
    std::string home_;
};

} // namespace welmo
