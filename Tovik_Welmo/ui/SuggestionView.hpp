#pragma once
// The quit-suggestion panel's content: who asks and why, the load of the moment, and one row per
// program with its live figures and the owner's choice. Rebuilt from the monitor after each change.

#include "Tovik_Welmo/model/MonitorCore.hpp"
#include "Tovik_Welmo/ui/FloatingPanel.hpp"

#include <QWidget>
#include <functional>

namespace welmo {

struct SuggestionAnswers {
    std::function<void(const QuitSuggestion::Item&)> quit;
    std::function<void(const QuitSuggestion::Item&)> keep;
    std::function<void()> notNow;
};

class SuggestionView final : public RebuiltView {
  public:
    static constexpr int kWidth = 380;

    SuggestionView(const MonitorCore& monitor, SuggestionAnswers answers, QWidget* parent = nullptr);

  protected:
    void build() override;

  private:
    const MonitorCore& monitor_;
    SuggestionAnswers answers_;
};

} // namespace welmo
