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
#include <functional>
#include <optional>

namespace welmo {

class TrayItem final : public QObject {
    Q_OBJECT

  public:
    // `menu` is the item's context menu; a click opens it too unless setOpen gave another action.
    TrayItem(std::optional<BarMetric> metric, const Monitor& monitor, const Settings& settings, QMenu* menu,
             QObject* parent = nullptr);

    std::optional<BarMetric> metric() const { return metric_; }
    // The label for the monitor's state and the settings now.
    BarLabel currentLabel() const;
    // Recomputes the label; draws the icon when it or the appearance changed and `draw` holds.
    void refresh(bool draw);
    // What a click does instead of opening the menu: given the item's place on the screen (empty
    // when the desktop does not tell it).
    void setOpen(std::function<void(const QRect& place)> open) { open_ = std::move(open); }

    const BarLabel& label() const { return label_; }
    const QImage& image() const { return image_; }
    QSystemTrayIcon& icon() { return icon_; }

  private:
    std::optional<BarMetric> metric_;
    const Monitor& monitor_;
    const Settings& settings_;
    QSystemTrayIcon icon_;
    std::function<void(const QRect& place)> open_;
    BarLabel label_;
    QImage image_;
    bool drawn_ = false;
    qreal drawnScale_ = 0;
    QColor drawnColor_;
};

} // namespace welmo
