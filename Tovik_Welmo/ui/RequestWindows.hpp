#pragma once
// The windows in which the owner decides on an AI tool's cleanup or uninstall request, and the
// offer to retry failed removals. A cleanup request goes to the cleanup window; an uninstall request
// to a small decision window. Nothing is removed until the owner presses the window's action
// button; closing the window answers a pending request as declined.

#include "Tovik_Welmo/model/CleanupWindow.hpp"
#include "Tovik_Welmo/model/OwnerRequests.hpp"
#include "core/common/Executor.hpp"

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QPushButton;

namespace welmo {

// One decision window: a title, lines of text, an action button and a way out.
class DecisionWindow final : public QWidget {
  public:
    DecisionWindow();
    void present(const std::string& title, const std::vector<std::string>& lines, const std::string& action,
                 std::function<void()> onAction);
    // Shows a result in place of the buttons.
    void finished(const std::string& line);
    std::function<void()> onClose;

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    QWidget* content_ = nullptr;
    // The owner approved and the action runs; the window stays until its result.
    bool busy_ = false;
};

class RequestWindowsView final : public RequestWindows {
  public:
    // `background` runs the engines; `log` takes what cannot be shown; cleanup requests are shown in
    // the cleanup window of `cleanup`.
    RequestWindowsView(Executor& mainQueue, std::function<void(std::function<void()>)> background,
                       std::function<bool()> offerRetry, std::function<void(const std::string&)> log,
                       CleanupWindowController& cleanup);
    ~RequestWindowsView() override;

    void showCleanup(const std::optional<CleanupSuggestion>& request) override;
    bool cleanupVisible() const override;
    std::optional<CleanupSuggestion> cleanupRequest() const override { return cleanup_.model().suggestion(); }
    void showUninstall(const std::optional<UninstallSuggestion>& request,
                       const std::optional<std::string>& preselect, bool offerRetry) override;
    bool uninstallVisible() const override;
    std::optional<UninstallSuggestion> uninstallRequest() const override { return uninstallRequest_; }
    bool offerRetry() const override { return offerRetry_ && offerRetry_(); }

    // The application is ending: closing a window answers nothing.
    void terminating() {
        terminating_ = true;
        cleanup_.terminating = true;
    }

  private:
    void answerUninstall(UninstallSuggestion answered);

    std::function<void(std::function<void()>)> background_;
    std::function<bool()> offerRetry_;
    std::function<void(const std::string&)> log_;
    CleanupWindowController& cleanup_;
    std::unique_ptr<DecisionWindow> uninstall_;
    std::optional<UninstallSuggestion> uninstallRequest_;
    bool terminating_ = false;
    WayBackOwner back_;
};

} // namespace welmo
