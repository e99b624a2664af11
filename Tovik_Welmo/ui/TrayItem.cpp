/*
 * Keeps one tray icon showing the bar label, for either a single metric or the main item, and
 * answers clicks on it. refresh() recomputes the label from the monitor's core and the settings on
 * every call. It renders a new icon only when the label, screen scale or bar colour differs from
 * the last drawing.
 */
#include "Tovik_Welmo/ui/TrayItem.hpp"

#include "Tovik_Welmo/ui/BarImage.hpp"

#include <QCursor>
#include <QGuiApplication>
#include <QPixmap>

namespace welmo {

TrayItem::TrayItem(std::optional<BarMetric> metric, const Monitor& monitor, const Settings& settings,
                   QMenu* menu, QObject* parent)
    : QObject(parent), metric_(metric), monitor_(monitor), settings_(settings) {
    icon_.setContextMenu(menu);
    connect(&icon_, &QSystemTrayIcon::activated, this,
            [this, menu](QSystemTrayIcon::ActivationReason reason) {
                // Only a plain click acts; other activations, such as the context-menu request,
                // are left to the menu set above.
                if (reason != QSystemTrayIcon::Trigger) {
                    return;
                }
                if (open_) {
                    // setOpen's action wins; the menu pops up at the cursor only when no action
                    // was given.
                    open_(icon_.geometry());
                } else if (menu) {
                    menu->popup(QCursor::pos());
                }
            });
}

BarLabel TrayItem::currentLabel() const {
    const auto& core = monitor_.core();
    // Null when the core has no snapshot yet, and passed on as such.
    const WelmoSnapshot* snapshot = core.snapshot() ? &*core.snapshot() : nullptr;
    if (metric_) {
        return metricLabel(snapshot, core.traffic(), *metric_, settings_.barNetworkStyle());
    }
    return statusLabel(snapshot, core.traffic(), settings_.barMetrics(), settings_.barLayout(),
                       settings_.barNetworkStyle());
}

void TrayItem::refresh(bool draw) {
    BarLabel label = currentLabel();
    qreal scale = screenScale();
    QColor color = barForeground(QGuiApplication::palette());
    // With drawn_ still false, the first drawing happens whatever the values.
    bool same = drawn_ && label == label_ && scale == drawnScale_ && color == drawnColor_;
    // label_ is kept current even when nothing is drawn, so label() reflects the latest state
    // while the tray is missing.
    label_ = std::move(label);
    if (!draw || same) {
        return;
    }
    image_ = renderLabel(label_, scale, color);
    icon_.setIcon(QIcon(QPixmap::fromImage(image_)));
    icon_.setToolTip(QString::fromStdString(label_.tooltip));
    if (!icon_.isVisible()) {
        icon_.show();
    }
    drawn_ = true;
    drawnScale_ = scale;
    drawnColor_ = color;
}

} // namespace welmo
