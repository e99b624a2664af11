#pragma once
// The floating panels' window: frameless, above other windows, never taking the focus from the
// program the owner works in, moved by dragging its background, and put 16 points left of the
// right edge and 12 below the top of the available screen area each time it is shown, clear of the
// tray and of an open menu panel, on every desktop.

#include <QColor>
#include <QHBoxLayout>
#include <QPoint>
#include <QPushButton>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>
#include <string>
#include <vector>

namespace welmo {

class FloatingPanel final : public QWidget {
  public:
    explicit FloatingPanel(QWidget* content);
    // Fits the window to its content as it is now, wrapped texts at their full height.
    void fit();
    // Fits the window to its content and places it in the top right.
    void place();
    // Places it and brings it to the front without activating it.
    void showInFront();

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    QWidget* content_;
    QPoint dragOffset_;
    bool dragging_ = false;
};

// The top-left corner of a panel of `size` in the top right of `available`, moved clear of what it
// must not cover.
QPoint floatingPanelPosition(const QRect& available, const QSize& size,
                             const std::vector<QRect>& keepClear = {});
// What a floating panel keeps clear of: the tray with the application's items and an open menu panel.
std::vector<QRect> floatingPanelObstacles();

// A filled circle of a given diameter.
class DotView final : public QWidget {
  public:
    DotView(QColor color, int diameter, QWidget* parent = nullptr);
    // Repaints only when the colour changes.
    void setColor(QColor color);
    QColor color() const { return color_; }

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    QColor color_;
};

// A panel's content rebuilt whole from its model, and again when the appearance changes: padded by
// 16 points, as wide as given unless a row that cannot shrink (buttons under a wider font) needs more.
class RebuiltView : public QWidget {
  public:
    // Builds the content anew from the model.
    void rebuild();

  protected:
    RebuiltView(int width, QWidget* parent);
    // Fills freshContent(), or calls dropContent() when there is nothing to show.
    virtual void build() = 0;
    void changeEvent(QEvent* event) override;
    // Drops the current content (once the click that led here is over) and starts an empty one,
    // already in the view.
    QWidget* freshContent();
    void dropContent();
    // From now on the view is at least its width, and wider where its window is widened.
    void widenFreely();

  private:
    int width_;
    bool fixedWidth_ = true;
    bool rebuilding_ = false;
    QWidget* content_ = nullptr;
};

// Where the keyboard focus is inside `root` (empty when outside it), so that a view rebuilt whole
// can give it back to the like control: the same object name at the same place in the focus order.
struct KeptFocus {
    QString name;
    int index = -1;
};
KeptFocus keptFocus(QWidget* root);
void restoreFocus(QWidget* root, const KeptFocus& kept);

// Replaces `content` with a new empty widget, the old one going once its events are over.
QWidget* replaceContent(QWidget*& content);
// A horizontal row with the given spacing and no margins.
QHBoxLayout* panelRow(QWidget* owner, int spacing);

// A push button in the prominent style: accent fill, white text.
QPushButton* prominentButton(const std::string& text, QColor accent);
QPushButton* plainButton(const std::string& text);

} // namespace welmo
