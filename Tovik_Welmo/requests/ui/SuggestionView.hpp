#pragma once
// The quit-suggestion panel's content: who asks and why, the load of the moment, and one row per
// program with its live figures and the owner's choice. Follows each sample in place; built anew only
// when what it shows changes shape.

#include "Tovik_Welmo/requests/model/FloatingPanelTexts.hpp"
#include "Tovik_Welmo/requests/ui/FloatingPanel.hpp"
#include "Tovik_Welmo/shell/model/MonitorCore.hpp"

#include <QLabel>
#include <QWidget>
#include <functional>
#include <vector>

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

    // What following a change took: nothing when no text or colour changed; texts in place, at
    // the height they had or at another; or the content built anew.
    enum class Followed { nothing, inPlace, newHeight, rebuilt };
    // Follows the monitor: the live texts in place while the shape holds, else built anew.
    Followed refresh();

  protected:
    void build() override;

  private:
    Followed follow(const WelmoSnapshot& snapshot);

    const MonitorCore& monitor_;
    SuggestionAnswers answers_;
    SuggestionShape shape_;
    // What a sample changes, in the content built last.
    QLabel* loadLine_ = nullptr;
    DotView* loadDot_ = nullptr;
    std::vector<QLabel*> details_;
};

} // namespace welmo
