#pragma once
// The owner's side of the monitor in the application: the low-disk check and its panel, the quit
// suggestions with their panel, the request windows, the AI-tool integration switch and the login
// item, and the menu panel's actions on them.

#include "Tovik_Welmo/guide/ui/HelpWindow.hpp"
#include "Tovik_Welmo/maintenance/ui/MaintenanceWindows.hpp"
#include "Tovik_Welmo/maintenance/ui/UninstallWindow.hpp"
#include "Tovik_Welmo/maintenance/ui/UpdatesWindow.hpp"
#include "Tovik_Welmo/panel/model/PanelActions.hpp"
#include "Tovik_Welmo/requests/model/LowDisk.hpp"
#include "Tovik_Welmo/requests/model/OwnerRequests.hpp"
#include "Tovik_Welmo/requests/ui/FloatingPanel.hpp"
#include "Tovik_Welmo/requests/ui/LowDiskView.hpp"
#include "Tovik_Welmo/requests/ui/RequestWindows.hpp"
#include "Tovik_Welmo/requests/ui/SuggestionView.hpp"
#include "Tovik_Welmo/shell/model/IntegrationSwitch.hpp"
#include "Tovik_Welmo/shell/model/LoginItem.hpp"
#include "Tovik_Welmo/shell/model/Settings.hpp"
#include "Tovik_Welmo/shell/ui/Monitor.hpp"
#include "Tovik_Welmo/shell/ui/QtScheduler.hpp"

#include <QObject>
#include <functional>
#include <memory>
#include <string>

namespace welmo {

// The quit-suggestion panel: made once, filled from the monitor, and following it while it shows.
class QuitSuggestionWindow final : public SuggestionPanel {
  public:
    QuitSuggestionWindow(const MonitorCore& monitor, SuggestionAnswers answers);
    void show() override;
    void hide() override;
    // After each change of the monitor's state.
    void refresh();
    FloatingPanel& window() { return panel_; }

  private:
    SuggestionView* view_;
    FloatingPanel panel_;
};

class OwnerPanels final : public QObject, public PanelActions {
  public:
    OwnerPanels(Settings& settings, std::function<void(const std::string&)> log, QObject* parent = nullptr);
    ~OwnerPanels() override;

    // Puts the low-disk check, the quit suggestions, the request mailboxes and the leftovers offer
    // into the monitor's steps.
    void install(MonitorServices& services);
    // The monitor those steps serve; before its first sample is applied.
    void attach(Monitor& monitor);

    std::optional<IntegrationStatus> integration() const override;
    void refreshIntegration() override;
    void toggleIntegration() override;
    bool connecting() const override;
    LoginItemStatus loginItem() const override;
    void setLoginItem(bool enabled) override;
    std::optional<std::string> loginItemProblem() const override { return loginItemProblem_; }
    std::optional<MonitorCore::IgnoredQuit> ignoredQuit() const override;
    void forceQuitIgnored() override;
    void keepIgnored() override;
    void quitApp(const AppGroup& app, bool force) override;
    // A program of this machine quit from another window, with that window's detail for the log.
    void quitRunningApp(const std::string& name, const std::string& bundlePath,
                        const std::optional<std::string>& bundleID, int32_t pid, const std::string& detail,
                        bool force);
    void stopProcess(int32_t pid) override;
    void openCleanup() override;
    void openUninstall() override;
    void openUpdates() override;
    SelfUpdater* selfUpdater() const override { return selfUpdater_.get(); }
    void openDiskUsage(const std::optional<std::string>& volume) override;
    void showGuide() override;
    ServicesMenuTargets servicesMenu() const override { return servicesMenu_; }
    void setServicesMenu(ServicesMenuTargets targets) { servicesMenu_ = std::move(targets); }

    // The cleanup, disk-usage and uninstall windows, for whatever opens them.
    MaintenanceWindows& maintenance() { return *maintenance_; }

  private:
    class LowDiskWindow;

    void changed();

    Settings& settings_;
    std::function<void(const std::string&)> log_;
    QtScheduler mainQueue_;
    Monitor* monitor_ = nullptr;
    std::shared_ptr<LowDiskController> lowDisk_;
    std::shared_ptr<OwnerRequests> requests_;
    std::unique_ptr<IntegrationSwitch> integration_;
    LoginItem loginItem_;
    std::optional<std::string> loginItemProblem_;
    std::shared_ptr<MaintenanceWindowsView> maintenance_;
    RequestWindowsView windows_;
    // Asked at every sample.
    KeptSetting<int64_t> lowDiskGB_;
    std::shared_ptr<SelfUpdater> selfUpdater_;
    std::unique_ptr<UninstallWindow> uninstallWindow_;
    // Made on first use.
    std::unique_ptr<UpdatesWindow> updatesWindow_;
    std::unique_ptr<QuitSuggestionWindow> suggestionWindow_;
    std::unique_ptr<LowDiskWindow> lowDiskWindow_;
    std::unique_ptr<HelpWindow> helpWindow_;
    ServicesMenuTargets servicesMenu_;
};

} // namespace welmo
