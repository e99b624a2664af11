/*
 * Owns the monitor, the shared item menu, the tray items and the menu panel, which is made lazily,
 * and keeps them in step. Monitor changes refresh each item's label. Changes to the three bar
 * settings rebuild the item list, reusing items whose metric is still wanted. A click on any item
 * opens the panel at that item's place.
 */
#include "Tovik_Welmo/ui/TrayScene.hpp"

#include "Tovik_Welmo/model/Localized.hpp"

#include <QApplication>

namespace welmo {

// Without actions passed in, the scene's own plainActions_ serve the panel.
TrayScene::TrayScene(Settings& settings, MonitorServices services, std::function<bool()> trayAvailable,
                     std::function<void(const std::string&)> log, Monitor::FansMaker makeFans,
                     PanelActions* actions, QObject* parent)
    : QObject(parent), settings_(settings), trayAvailable_(std::move(trayAvailable)), log_(std::move(log)),
      panelActions_(actions ? actions : &plainActions_) {
    barMetrics_ = fillItemMenu(menu_, settings_);

    monitor_ = std::make_unique<Monitor>(std::move(services), std::move(makeFans));
    connect(monitor_.get(), &Monitor::changed, this, &TrayScene::refresh);
    // Only the keys that shape the items trigger a rebuild.
    subscription_ = settings_.observe([this](const std::string& key) {
        if (key == SettingsKeys::barMetrics || key == SettingsKeys::barLayout ||
            key == SettingsKeys::barNetworkStyle) {
            rebuild();
        }
    });
    rebuild();
}

BarMetricsMenu* TrayScene::fillItemMenu(QMenu& menu, Settings& settings) {
    auto* barMetrics = new BarMetricsMenu(settings, &menu);
    menu.addMenu(barMetrics);
    menu.addSeparator();
    QAction* quit = menu.addAction(QString::fromStdString(localized("Выход")));
    quit->setObjectName("quit");
    // Quit goes straight to the application's quit, not through the scene.
    connect(quit, &QAction::triggered, qApp, &QCoreApplication::quit);
    return barMetrics;
}

TrayScene::~TrayScene() {
    // The items and the panel refer to the monitor and the menu; they go first.
    items_.clear();
    panel_.reset();
}

void TrayScene::openPanel(const std::optional<QRect>& place) {
    // Without a tray the panel opens as a normal window instead of a popup.
    bool popup = trayAvailable_ && trayAvailable_();
    if (!panel_) {
        panel_ = std::make_unique<MenuPanel>(monitor_->core(), settings_, *panelActions_, popup);
        // Connected once, with the panel. Changes while it is hidden are skipped because openPanel
        // refreshes before each showing.
        connect(monitor_.get(), &Monitor::changed, panel_.get(), [this] {
            if (panel_->isVisible()) {
                panel_->view().refresh();
            }
        });
    }
    panel_->view().refresh();
    panel_->showAt(place);
}

void TrayScene::rebuild() {
    auto wanted = TovikWelmoApp::items(settings_);
    std::vector<std::unique_ptr<TrayItem>> kept;
    for (const auto& item : wanted) {
        // Each wanted metric takes the first existing item with that metric. Moved-from slots are
        // null and skipped, so a metric listed twice gets a second, new item.
        auto it = std::find_if(items_.begin(), items_.end(), [&](const auto& existing) {
            return existing && existing->metric() == item.metric;
        });
        if (it != items_.end()) {
            kept.push_back(std::move(*it));
        } else {
            kept.push_back(std::make_unique<TrayItem>(item.metric, *monitor_, settings_, &menu_));
            kept.back()->setOpen([this](const QRect& place) { openPanel(place); });
        }
    }
    // Items not reused are destroyed here, which removes their icons.
    items_ = std::move(kept);
    refresh();
}

void TrayScene::refresh() {
    bool available = trayAvailable_ && trayAvailable_();
    // A missing tray is logged once per scene; items still recompute their labels, with drawing
    // turned off.
    if (!available && !trayMissingLogged_) {
        trayMissingLogged_ = true;
        if (log_) {
            log_("no system tray is available; sampling goes on without a menu-bar item");
        }
    }
    for (auto& item : items_) {
        item->refresh(available);
    }
}

} // namespace welmo
