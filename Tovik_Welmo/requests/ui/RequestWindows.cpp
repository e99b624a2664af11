/*
 * Passes each kind of request to the window that shows it. Cleanup requests always go to the
 * cleanup controller. Uninstall requests and the retry question go to the uninstall windows only
 * once `setUninstallWindows` has set them; until then an uninstall request is only logged and the
 * retry question goes to the callback.
 */
#include "Tovik_Welmo/requests/ui/RequestWindows.hpp"

namespace welmo {

RequestWindowsView::RequestWindowsView(CleanupWindowController& cleanup, std::function<bool()> offerRetry,
                                       std::function<void(const std::string&)> log)
    : offerRetry_(std::move(offerRetry)), log_(std::move(log)), cleanup_(cleanup) {}

RequestWindowsView::~RequestWindowsView() {
    // Marks the windows as terminating before this view goes, so any window closed during teardown
    // answers no request.
    terminating();
}

bool RequestWindowsView::cleanupVisible() const {
    return cleanup_.visible();
}

void RequestWindowsView::showCleanup(const std::optional<CleanupSuggestion>& request) {
    cleanup_.show(request);
}

bool RequestWindowsView::uninstallVisible() const {
    return uninstallWindows_ && uninstallWindows_->visible();
}

void RequestWindowsView::showUninstall(const std::optional<UninstallSuggestion>& request,
                                       const std::optional<std::string>& preselect, bool retry) {
    if (uninstallWindows_) {
        uninstallWindows_->show(request, preselect, retry);
    } else if (log_) {
        log_("no uninstall window to show the request in");
    }
}

std::optional<UninstallSuggestion> RequestWindowsView::uninstallRequest() const {
    return uninstallWindows_ ? uninstallWindows_->request() : std::nullopt;
}

bool RequestWindowsView::offerRetry() const {
    if (uninstallWindows_) {
        return uninstallWindows_->offerRetry();
    }
    // With no uninstall window, the callback answers; an empty callback reads as no retry.
    return offerRetry_ && offerRetry_();
}

void RequestWindowsView::terminating() {
    // The cleanup flag is set whether or not uninstall windows exist.
    cleanup_.terminating = true;
    if (uninstallWindows_) {
        uninstallWindows_->setTerminating();
    }
}

} // namespace welmo
