#pragma once
// The content of the cleanup window: the AI request when there is one, the cleanable items as a
// checklist with sizes, the consent link for the user folders, the way to the uninstall window,
// the result of the last cleanup and the footer with the selected total and the two buttons.
// Rebuilt whole from the model on every change.

#include "Tovik_Welmo/maintenance/model/CleanupWindow.hpp"
#include "Tovik_Welmo/requests/ui/FloatingPanel.hpp"

#include <functional>

namespace welmo {

class CleanupView final : public RebuiltView {
  public:
    CleanupView(CleanupModel& model, std::function<void()> close, std::function<void()> openUninstall,
                QWidget* parent = nullptr);

  protected:
    void build() override;

  private:
    CleanupModel& model_;
    std::function<void()> close_;
    std::function<void()> openUninstall_;
    bool russian_;
};

} // namespace welmo
