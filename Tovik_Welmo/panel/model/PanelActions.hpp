#pragma once
// What the menu panel reads and asks beyond the monitor's published snapshot: the AI integration,
// the login item, the program that ignored a quit and the owner's actions. The application's owner
// panels answer them all; a panel drawn without them (the guide's pictures, tests) shows no such
// section and its buttons do nothing.

#include "Tovik_Welmo/maintenance/model/SelfUpdater.hpp"
#include "Tovik_Welmo/panel/model/PanelTexts.hpp"
#include "Tovik_Welmo/panel/model/ServicesMenu.hpp"
#include "Tovik_Welmo/shell/model/MonitorCore.hpp"

#include <optional>
#include <string>

namespace welmo {

enum class LoginItemStatus { notRegistered, enabled, requiresApproval, notFound };

class PanelActions {
  public:
    virtual ~PanelActions() = default;

    // Absent until the first refresh has answered.
    virtual std::optional<IntegrationStatus> integration() const { return std::nullopt; }
    virtual void refreshIntegration() {}
    virtual void toggleIntegration() {}
    // A connect or disconnect is running.
    virtual bool connecting() const { return false; }

    virtual LoginItemStatus loginItem() const { return LoginItemStatus::notRegistered; }
    virtual void setLoginItem(bool) {}
    // Why the owner's last change of the login item did not take; none once one has.
    virtual std::optional<std::string> loginItemProblem() const { return std::nullopt; }
    virtual void openLoginItemsSettings() {}

    // The program that still runs some seconds after it was asked to quit.
    virtual std::optional<MonitorCore::IgnoredQuit> ignoredQuit() const { return std::nullopt; }
    virtual void forceQuitIgnored() {}
    virtual void keepIgnored() {}

    virtual void quitApp(const AppGroup&, bool /*force*/) {}
    // Stops an AI-started process for the owner; a refusal beeps, and a fresh sample follows.
    virtual void stopProcess(int32_t /*pid*/) {}
    virtual void openCleanup() {}
    // The uninstall window with nothing preselected, and the updates window.
    virtual void openUninstall() {}
    virtual void openUpdates() {}
    // The application's self-updater, which the update banner watches; none shows no banner.
    virtual SelfUpdater* selfUpdater() const { return nullptr; }
    // No volume: the window keeps the one it has selected.
    virtual void openDiskUsage(const std::optional<std::string>&) {}
    virtual void showGuide() {}
    // The services menu's terminal items and the My Macs and remote-access windows.
    virtual ServicesMenuTargets servicesMenu() const { return {}; }
};

} // namespace welmo
