#pragma once
// The windows in which the owner decides on an AI tool's cleanup or uninstall request, and the
// offer to retry failed removals. Nothing is removed until the owner presses the window's action
// button; closing the window answers a pending request as declined. Uninstall requests and the
// retry offer go to the uninstall window.

#include "Tovik_Welmo/model/OwnerRequests.hpp"
#include "Tovik_Welmo/model/UninstallWindows.hpp"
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
    // `background` runs the engines; `log` takes what cannot be shown.
    RequestWindowsView(Executor& mainQueue, std::function<void(std::function<void()>)> background,
                       std::function<bool()> offerRetry, std::function<void(const std::string&)> log);
    ~RequestWindowsView() override;

    void showCleanup(const std::optional<CleanupSuggestion>& request) override;
    bool cleanupVisible() const override;
    std::optional<CleanupSuggestion> cleanupRequest() const override { return cleanupRequest_; }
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
    void answerCleanup(CleanupSuggestion answered);

    std::function<void(std::function<void()>)> background_;
    std::function<bool()> offerRetry_;
    std::function<void(const std::string&)> log_;
    std::unique_ptr<DecisionWindow> cleanup_;
    UninstallWindows* uninstallWindows_ = nullptr;
    std::optional<CleanupSuggestion> cleanupRequest_;
    bool terminating_ = false;
    WayBackOwner back_;
};

} // namespace welmo
