#pragma once
// The menu panel's one table of text styles and colours, for the light and the dark appearance,
// and the small widgets every page is built from: sections, meters, the health badge, tags,
// symbols, the fill bar and the pager.

// The label makers below hand out these labels.
#include "Tovik_Welmo/common/ui/MeasuredLabels.hpp"
#include "Tovik_Welmo/panel/model/PanelTexts.hpp"

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QLabel>
#include <QLayout>
#include <QPalette>
#include <QPixmap>
#include <QToolButton>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QVBoxLayout;

namespace welmo {

enum class TextStyle { headline, subheadline, body, callout, caption, caption2 };
enum class Ink { primary, secondary, tertiary };

struct Theme {
    bool dark = false;
    QColor primary;
    QColor secondary;
    QColor tertiary;

    // The appearance of the palette's window colour.
    static Theme of(const QPalette& palette);
    QColor color(Tint tint) const;
    QColor ink(Ink ink) const;
    static QFont font(TextStyle style, QFont::Weight weight = QFont::Normal);
};

QString qtext(const std::string& text);

// A label in one of the theme's styles; `lines` 0 lets it wrap freely, 1 keeps it on one line.
QLabel* styledLabel(const std::string& text, const Theme& theme, TextStyle style, QColor color,
                    QFont::Weight weight = QFont::Normal, int lines = 1);
// A figure that changes with each sample, in one of the theme's styles, on one line.
QLabel* figureLabel(const std::string& text, TextStyle style, QColor color);
// A name on one line that gives way to its neighbours: cut with "…" where its row is too narrow, so
// a long name can never widen the row or its window.
QLabel* elidedLabel(const std::string& text, TextStyle style, QColor color,
                    QFont::Weight weight = QFont::Normal);
// Sets a label's text only when it differs, so an unchanged value costs no layout.
void setLabelText(QLabel* label, const std::string& text);
// A symbol by name as a pixmap of `side` points square for the device pixel ratio.
QPixmap symbolPixmap(const std::string& name, int side, const QColor& color, qreal ratio);
QLabel* symbolLabel(const std::string& name, int side, const QColor& color, QWidget* parent = nullptr);
// A borderless button showing a symbol.
QToolButton* symbolButton(const std::string& name, int side, const QColor& color, const std::string& tooltip);
// A button drawn as a link: accent text, no frame.
QToolButton* linkButton(const std::string& text, const Theme& theme, TextStyle style = TextStyle::caption);
// A vertical stack with the given spacing and no margins.
QVBoxLayout* stack(QWidget* owner, int spacing);
// The push buttons inside `view` keep room between their texts and their edges at any font size:
// the desktop style's own margin shrinks to a few pixels once a text outgrows its least width.
void roomyButtons(QWidget* view);
// A length in points laid out for Qt's default font, grown with a larger desktop font.
int fontScaled(int height);
// Takes every item out of `layout`; its widgets are hidden at once and deleted later, so a slot of
// one of them that is still running finishes first.
void clearLayout(QLayout* layout);
// The chosen segment of a picker on a dark panel, lifted: the style's checked shade is a shade
// darker than the button, which cannot be told apart there.
void liftChosenSegment(QAbstractButton* segment, const Theme& theme);

// A linear progress bar of total 1 in a tint. A new fill repaints the strip its end crosses, and
// only once that end has moved by half a device pixel or more: a smaller move shows as nothing.
class FillBar final : public QWidget {
  public:
    FillBar(double fill, QColor tint, QColor track, int height, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    void setFill(double fill, QColor tint);
    double fill() const { return fill_; }

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    // Where the filled part ends for `fill` at the present size, in points; its left edge when empty.
    double fillEnd(double fill) const;

    double fill_;
    QColor tint_;
    QColor track_;
    int height_;
    // The end last painted or asked to be painted.
    double shownEnd_ = -1;
    // The track as drawn at its size and pixel ratio: the same each time.
    QPixmap trackPicture_;
};

// A titled group: the title in caption semibold, secondary, above the content.
class SectionView final : public QWidget {
  public:
    SectionView(const std::string& title, const Theme& theme, QWidget* parent = nullptr);
    // The content's stack (4 pt between its children).
    QVBoxLayout* content() const { return content_; }

  private:
    QVBoxLayout* content_;
};

// One bar meter: title and detail over the bar.
class MeterView final : public QWidget {
  public:
    MeterView(const MeterRow& row, const Theme& theme, QWidget* parent = nullptr);
    // The value and detail of a newer sample; the title stays.
    void setRow(const MeterRow& row, const Theme& theme);

  private:
    QLabel* detail_;
    FillBar* bar_;
};

// The health score with its reasons as the tooltip.
class HealthBadgeView final : public QWidget {
  public:
    HealthBadgeView(const Health& health, const Theme& theme, QWidget* parent = nullptr);
    void setHealth(const Health& health, const Theme& theme);

  private:
    QLabel* heart_;
    QLabel* score_;
    std::optional<Tint> tint_;
};

// A small coloured label beside a row.
class TagView final : public QLabel {
  public:
    TagView(const std::string& text, QColor color, QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    QColor color_;
};

// The current page's title with one dot per page, between the two step buttons. The buttons answer
// the Left and Right Arrow keys without modifiers.
class PagerView final : public QWidget {
  public:
    PagerView(MenuPage page, const Theme& theme, std::function<void(MenuPage)> choose,
              QWidget* parent = nullptr);
    QToolButton* previousButton() const { return previous_; }
    QToolButton* nextButton() const { return next_; }

  private:
    QToolButton* previous_;
    QToolButton* next_;
};

// The row of page dots: the current one in the accent colour, the others faint.
class PageDots final : public QWidget {
  public:
    PageDots(MenuPage page, const Theme& theme, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    // The dot colours in page order (what the dots paint).
    std::vector<QColor> colors() const;

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    MenuPage page_;
    Theme theme_;
};

} // namespace welmo
