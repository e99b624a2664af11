#pragma once
// The maintenance windows of the application: the frame every one of them is (a top-level window
// holding its page, with a tab bar hidden while the frame holds one page), the cleanup and the
// disk-usage windows made on their first show and kept, and the openers everything else calls.

#include "Tovik_Welmo/maintenance/model/CleanupWindow.hpp"
#include "Tovik_Welmo/maintenance/model/DiskUsageWindow.hpp"
#include "Tovik_Welmo/maintenance/model/MaintenanceWindows.hpp"

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QStackedWidget;
class QTabBar;

namespace welmo {

class MaintenanceFrame final : public QWidget {
  public:
    struct Style {
        bool floating = false;     // above the application's other windows
        bool minimizable = false;  // a minimise button besides the close button
        bool escapeCloses = false; // Escape closes it as its close button does
    };
    MaintenanceFrame(const std::string& title, QWidget* page, Style style);
    // Grows the window where its page needs more room than it has.
    void fitContent();
    // Puts the window in the middle of the screen it is on.
    void centre();
    // The page is fitted and shown; the application's window goes to the front with the focus.
    void present();
    QTabBar* tabBar() const { return tabs_; }
    std::function<void()> onClose;

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    QTabBar* tabs_;
    QStackedWidget* pages_;
};

class MaintenanceWindowsView final : public MaintenanceWindows,
                                     public std::enable_shared_from_this<MaintenanceWindowsView> {
  public:
    // `openUninstall` opens the uninstall window with a program chosen or none.
    MaintenanceWindowsView(Scheduler& mainQueue, CleanupServices cleanup, DiskUsageServices disk,
                           std::function<void(const std::optional<std::string>&)> openUninstall);

    void openCleanup(const std::optional<CleanupSuggestion>& request = std::nullopt) override;
    void openDiskUsage(const std::optional<std::string>& volumePath = std::nullopt) override;
    void openUninstall(const std::optional<std::string>& programPath = std::nullopt) override;

    CleanupWindowController& cleanup() { return cleanup_; }
    DiskUsageWindowController& disk() { return disk_; }
    // The application ends: closing a window answers no request.
    void terminating() { cleanup_.terminating = true; }
    // The windows' frames, once made.
    MaintenanceFrame* cleanupFrame() const { return cleanupFrame_; }
    MaintenanceFrame* diskFrame() const { return diskFrame_; }

  private:
    std::function<void(const std::optional<std::string>&)> openUninstall_;
    MaintenanceFrame* cleanupFrame_ = nullptr;
    MaintenanceFrame* diskFrame_ = nullptr;
    CleanupWindowController cleanup_;
    DiskUsageWindowController disk_;
};

} // namespace welmo
