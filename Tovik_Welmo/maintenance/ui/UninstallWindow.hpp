#pragma once
// The uninstall window "Удалить программу": made on the first show and kept, floating above other
// windows, as tall as its content where the screen has room (its parts scroll on a short one). Every show
// prepares the model, fits and centres the window and brings it to the front. Closing it answers a pending AI
// request as declined, except while the application ends, when the request stays pending for the next start.

#include "Tovik_Welmo/maintenance/model/UninstallModel.hpp"
#include "Tovik_Welmo/maintenance/model/UninstallWindows.hpp"

#include <QWidget>
#include <memory>

namespace welmo {

class UninstallView;

class UninstallWindow final : public UninstallWindows {
  public:
    UninstallWindow(UninstallServices services, Settings& settings, Executor& mainQueue);
    ~UninstallWindow() override;

    void show(const std::optional<UninstallSuggestion>& suggestion, const std::optional<std::string>& path,
              bool offerRemaining) override;
    bool visible() const override;
    std::optional<UninstallSuggestion> request() const override { return model_.suggestion(); }
    bool offerRetry() const override { return model_.offerRetry(); }
    void setTerminating() override { terminating_ = true; }

    UninstallModel& model() { return model_; }
    // The window, once made; null before the first show.
    QWidget* window() const { return frame_.get(); }
    UninstallView* view() const { return view_; }

  private:
    class Frame;
    void closed();

    UninstallModel model_;
    std::unique_ptr<QWidget> frame_;
    UninstallView* view_ = nullptr;
    bool terminating_ = false;
};

} // namespace welmo
