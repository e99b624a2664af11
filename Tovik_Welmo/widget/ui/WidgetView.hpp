#pragma once
// The desktop widget's view of one widget snapshot in one of its three sizes: the load level, health
// score, processor, memory, temperature, disks, network and heavy programs, or the placeholder
// without a snapshot. It sets no padding, background or frame of its own: its host supplies them.

#include "Tovik_Welmo/common/ui/PanelTheme.hpp"
#include "Tovik_Welmo/widget/model/LoadWidgetModel.hpp"

#include <QWidget>

namespace welmo {

class LoadWidgetView final : public QWidget {
  public:
    explicit LoadWidgetView(WidgetFamily family, QWidget* parent = nullptr);

    // Shows the snapshot (or the placeholder without one); true when that changed what it shows.
    bool setSnapshot(const std::optional<WidgetSnapshot>& snapshot);
    void setFamily(WidgetFamily family);
    WidgetFamily family() const { return family_; }
    const LoadWidgetModel& model() const { return model_; }

    // The view's area inside the host's padding.
    static QSize contentSize(WidgetFamily family);
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    WidgetFamily family_;
    std::optional<WidgetSnapshot> snapshot_;
    LoadWidgetModel model_;
};

} // namespace welmo
