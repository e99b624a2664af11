#pragma once
// The windows in which the owner decides on an AI tool's cleanup or uninstall request, and the
// offer to retry failed removals. A cleanup request goes to the cleanup window; an uninstall request
// and the retry offer to the uninstall window. Nothing is removed until the owner presses the window's
// action button; closing the window answers a pending request as declined.

#include "Tovik_Welmo/maintenance/model/CleanupWindow.hpp"
#include "Tovik_Welmo/maintenance/model/UninstallWindows.hpp"
#include "Tovik_Welmo/requests/model/OwnerRequests.hpp"

#include <functional>
#include <optional>
#include <string>

namespace welmo {

class RequestWindowsView final : public RequestWindows {
  public:
    // Cleanup requests are shown in the cleanup window of `cleanup`, uninstall requests in the
    // uninstall window once one is set; `offerRetry` answers while there is none; `log` takes what
    // cannot be shown.
    RequestWindowsView(CleanupWindowController& cleanup, std::function<bool()> offerRetry,
                       std::function<void(const std::string&)> log);
    ~RequestWindowsView() override;

    void showCleanup(const std::optional<CleanupSuggestion>& request) override;
    bool cleanupVisible() const override;
    std::optional<CleanupSuggestion> cleanupRequest() const override { return cleanup_.model().suggestion(); }
    void showUninstall(const std::optional<UninstallSuggestion>& request,
                       const std::optional<std::string>& preselect, bool offerRetry) override;
    bool uninstallVisible() const override;
    std::optional<UninstallSuggestion> uninstallRequest() const override;
    bool offerRetry() const override;

    // The uninstall window the uninstall requests open; none shows them nowhere.
    void setUninstallWindows(UninstallWindows* windows) { uninstallWindows_ = windows; }
    // The application is ending: closing a window answers nothing.
    void terminating();

  private:
    std::function<bool()> offerRetry_;
    std::function<void(const std::string&)> log_;
    CleanupWindowController& cleanup_;
    UninstallWindows* uninstallWindows_ = nullptr;
};

} // namespace welmo
