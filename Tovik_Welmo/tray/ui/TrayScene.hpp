#pragma once
// The application's scenes: the one monitor and the menu-bar items that the settings call for, the
// main item always and one item per listed metric in the separate layout, rebuilt when the settings
// change. The items are status-notifier items where a watcher runs on the session bus, else X tray
// icons; without a tray the items are kept but not drawn, and sampling goes on.

#include "Tovik_Welmo/panel/ui/MenuView.hpp"
#include "Tovik_Welmo/shell/model/Settings.hpp"
#include "Tovik_Welmo/shell/model/TovikWelmoApp.hpp"
#include "Tovik_Welmo/shell/ui/Monitor.hpp"
#include "Tovik_Welmo/tray/ui/BarMetricsMenu.hpp"
#include "Tovik_Welmo/tray/ui/TrayItem.hpp"
#include "platform/StatusNotifier.hpp"

#include <QMenu>
#include <QObject>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace welmo {

class TrayScene final : public QObject {
    Q_OBJECT

  public:
    // With `notifier` the items are status-notifier items while a watcher runs, else X tray icons.
    TrayScene(Settings& settings, MonitorServices services, std::function<bool()> trayAvailable,
              std::function<void(const std::string&)> log, Monitor::FansMaker makeFans = {},
              PanelActions* actions = nullptr, std::shared_ptr<platform::StatusNotifier> notifier = nullptr,
              QObject* parent = nullptr);
    ~TrayScene() override;

    Monitor& monitor() { return *monitor_; }
    // The items in the order of TovikWelmoApp::items.
    const std::vector<std::unique_ptr<TrayItem>>& items() const { return items_; }
    QMenu& menu() { return menu_; }

    // Until the menu panel exists, a click opens this menu: the menu-bar settings and the way out.
    // Returns its submenu of the menu-bar settings.
    static BarMetricsMenu* fillItemMenu(QMenu& menu, Settings& settings);
    // The menu as status items carry it; `actions` gets each entry's action at the entry's id - 1.
    static std::vector<platform::StatusMenuEntry> menuEntries(const QMenu& menu,
                                                              std::vector<QAction*>& actions);
    // Whether the items are status-notifier items.
    bool statusItems() const { return statusItems_; }

    // Brings the items in line with the settings, keeping those that stay, and redraws them.
    void rebuild();
    // Redraws every item whose label changed.
    void refresh();
    // Opens the menu panel: a popup at the item's place (else at the cursor), or, where the desktop
    // has no tray, a normal window.
    void openPanel(const std::optional<QRect>& place);

  private:
    TrayPlace place();
    // The status items' menu, up to date with the settings.
    std::vector<platform::StatusMenuEntry> currentMenu();
    // Items made anew as status items or as X tray icons, as the watcher's presence says.
    void chooseHost();

    Settings& settings_;
    KeptSetting<BarChoice> choice_;
    std::function<bool()> trayAvailable_;
    std::function<void(const std::string&)> log_;
    bool trayMissingLogged_ = false;
    QMenu menu_;
    BarMetricsMenu* barMetrics_ = nullptr;
    std::unique_ptr<Monitor> monitor_;
    std::shared_ptr<platform::StatusNotifier> notifier_;
    bool statusItems_ = false;
    std::vector<QAction*> menuActions_;
    std::vector<std::unique_ptr<TrayItem>> items_;
    // The panel's actions: those given, else ones that show nothing and do nothing.
    PanelActions plainActions_;
    PanelActions* panelActions_;
    std::unique_ptr<MenuPanel> panel_;
    Settings::Subscription subscription_;
};

} // namespace welmo
