#pragma once
// The updates window "Обновления программ": made on the first show and kept, floating above other
// windows, fitted to its content on each show and never smaller; the owner can make it larger. Every show
// starts a check unless one runs; closing only hides it and leaves a running check going.

#include "Tovik_Welmo/maintenance/model/UpdatesModel.hpp"
#include "Tovik_Welmo/maintenance/model/UpdatesWindows.hpp"

#include <QWidget>
#include <memory>

namespace welmo {

class UpdatesView;

class UpdatesWindow final : public UpdatesWindows {
  public:
    UpdatesWindow(SelfUpdater& updater, UpdatesServices services, Executor& mainQueue);
    ~UpdatesWindow() override;

    void show() override;
    SelfUpdater& selfUpdater() override { return model_.updater(); }

    UpdatesModel& model() { return model_; }
    // The window, once made; null before the first show.
    QWidget* window() const { return frame_.get(); }

  private:
    UpdatesModel model_;
    std::unique_ptr<QWidget> frame_;
};

} // namespace welmo
