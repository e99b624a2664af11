#pragma once
// The small pieces the uninstall window's content is drawn with: inks, rows, holders whose content
// is swapped, lists that scroll within a height, and the keys that tell when a part must be rebuilt.

#include "Tovik_Welmo/common/ui/PanelTheme.hpp"
#include "Tovik_Welmo/maintenance/model/UninstallWindowTexts.hpp"

#include <QCheckBox>
#include <QColor>
#include <QMargins>
#include <QMouseEvent>
#include <QWidget>
#include <optional>
#include <string>

class QHBoxLayout;
class QLabel;
class QScrollArea;

namespace welmo::uninstall_parts {

inline constexpr int kInner = UninstallWindowTexts::kWidth - 2 * UninstallWindowTexts::kPadding;

// The widget's texts in that colour.
void ink(QWidget* w, QColor color);
QColor faded(QColor color, qreal alpha);
QHBoxLayout* line(QWidget* owner, int spacing = -1, QMargins margins = {});
// A label cut in the middle to the width it may take.
QLabel* elidedLabel(const std::string& text, const Theme& theme, TextStyle style, QColor color, int width);
// Swaps a holder's content for another; the old content goes once the event that led here is over.
void replaceIn(QWidget* holder, QWidget* content);
// An empty, hidden holder of that name.
QWidget* holder(const char* name);
// A list in a scroll area of that height.
QScrollArea* scrollList(QWidget* content, int height);
std::string flag(bool on);
std::string bytesKey(const std::optional<int64_t>& bytes);

// A row that toggles its check box when clicked anywhere.
class CheckRow final : public QWidget {
  public:
    explicit CheckRow(QCheckBox* box) : box_(box) {}

  protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && box_->isEnabled() && rect().contains(event->pos())) {
            box_->toggle();
        }
    }

  private:
    QCheckBox* box_;
};

} // namespace welmo::uninstall_parts
