#pragma once
// One menu-bar item as a tray icon: the main item or the item of one metric. Its icon is the
// label's picture and its tooltip the label's tooltip; both are redrawn only when the label changed.

#include "Tovik_Welmo/model/BarLabel.hpp"
#include "Tovik_Welmo/model/Settings.hpp"
#include "Tovik_Welmo/ui/Monitor.hpp"

#include <QImage>
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>
#include <optional>

namespace welmo {

class TrayItem final : public QObject {
    Q_OBJECT

  public:
    // `menu` opens on a click, until the menu panel exists.
    TrayItem(std::optional<BarMetric> metric, const Monitor& monitor, const Settings& settings, QMenu* menu,
             QObject* parent = nullptr);

    std::optional<BarMetric> metric() const { return metric_; }
    // The label for the monitor's state and the settings now.
    BarLabel currentLabel() const;
    // Recomputes the label; draws the icon when it or the appearance changed and `draw` holds.
    void refresh(bool draw);

    const BarLabel& label() const { return label_; }
    const QImage& image() const { return image_; }
    QSystemTrayIcon& icon() { return icon_; }

  private:
    std::optional<BarMetric> metric_;
    const Monitor& monitor_;
    const Settings& settings_;
    QSystemTrayIcon icon_;
    BarLabel label_;
    QImage image_;
    bool drawn_ = false;
    qreal drawnScale_ = 0;
    QColor drawnColor_;
};

} // namespace welmo
