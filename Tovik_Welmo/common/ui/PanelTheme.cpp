/*
 * Gives the panel its look: Theme picks light or dark colours from a palette and fonts scaled to
 * the desktop font, and small factories build styled labels, symbol pictures and buttons from it.
 * Labels come as plain, wrapping, figure and elided ones, each given its colour through its
 * palette. Every button made here gets keyboard reach through one shared event filter. The views
 * at the end combine these pieces, and when handed new values they change only what differs.
 */
#include "Tovik_Welmo/common/ui/PanelTheme.hpp"

#include "Tovik_Welmo/common/model/Localized.hpp"
#include "Tovik_Welmo/common/ui/Keyboard.hpp"
#include "Tovik_Welmo/common/ui/SteadyLayout.hpp"
#include "Tovik_Welmo/common/ui/Symbols.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <iterator>

namespace welmo {

namespace {

// The system colours of both appearances: light first, dark second.
struct Pair {
    QColor light;
    QColor dark;
};

// Each tint has a light and a dark colour, and Theme::color picks one by the theme's dark flag; a
// value outside the cases falls back to black and white.
Pair tintColors(Tint tint) {
    switch (tint) {
    case Tint::accent:
        return {QColor(0, 122, 255), QColor(10, 132, 255)};
    case Tint::secondary:
        return {QColor(0, 0, 0, 128), QColor(255, 255, 255, 140)};
    case Tint::green:
        return {QColor(52, 199, 89), QColor(48, 209, 88)};
    case Tint::yellow:
        return {QColor(255, 204, 0), QColor(255, 214, 10)};
    case Tint::orange:
        return {QColor(255, 149, 0), QColor(255, 159, 10)};
    case Tint::red:
        return {QColor(255, 59, 48), QColor(255, 69, 58)};
    case Tint::purple:
        return {QColor(175, 82, 222), QColor(191, 90, 242)};
    }
    return {Qt::black, Qt::white};
}

// Sizes in points at scale 1: the panel's text styles.
int pixelSize(TextStyle style) {
    // A headline shares body's size and is made demibold by Theme::font; a value outside the cases
    // gets body's 13.
    switch (style) {
    case TextStyle::headline:
    case TextStyle::body:
        return 13;
    case TextStyle::callout:
        return 12;
    case TextStyle::subheadline:
        return 11;
    case TextStyle::caption:
        return 10;
    case TextStyle::caption2:
        return 9;
    }
    return 13;
}

// Sets all three text roles, so the colour holds whichever one a label, button or text field draws
// with.
void setInk(QWidget* w, QColor color) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, color);
    p.setColor(QPalette::ButtonText, color);
    p.setColor(QPalette::Text, color);
    w->setPalette(p);
}

} // namespace

Theme Theme::of(const QPalette& palette) {
    Theme t;
    // A window colour of lightness under 128 counts as dark. Primary and tertiary are translucent
    // white or black, and secondary is the secondary tint.
    t.dark = palette.color(QPalette::Window).lightness() < 128;
    t.primary = t.dark ? QColor(255, 255, 255, 235) : QColor(0, 0, 0, 220);
    t.secondary = t.color(Tint::secondary);
    t.tertiary = t.dark ? QColor(255, 255, 255, 64) : QColor(0, 0, 0, 66);
    return t;
}

QColor Theme::color(Tint tint) const {
    Pair pair = tintColors(tint);
    return dark ? pair.dark : pair.light;
}

QColor Theme::ink(Ink which) const {
    switch (which) {
    case Ink::primary:
        return primary;
    case Ink::secondary:
        return secondary;
    case Ink::tertiary:
        return tertiary;
    }
    return primary;
}

namespace {

// How much larger than the styles' own sizes the owner's desktop font makes the texts.
double textScale() {
    // The styles are made for a desktop font of 10 points; a larger one the owner chose makes them
    // larger alike, a smaller one leaves them as they are.
    const double points = QApplication::font().pointSizeF();
    // A 12-point desktop font gives 1.2; a 9-point one gives 1.
    return points > 10 ? points / 10 : 1.0;
}

} // namespace

QFont Theme::font(TextStyle style, QFont::Weight weight) {
    QFont f;
    // A body text at a 12-point desktop font is 13 × 1.2 = 15.6, rounded to 16 pixels.
    f.setPixelSize(int(std::lround(pixelSize(style) * textScale())));
    // Only a headline asked for at normal weight is changed; any other style or weight stays as
    // asked.
    f.setWeight(style == TextStyle::headline && weight == QFont::Normal ? QFont::DemiBold : weight);
    return f;
}

QString qtext(const std::string& text) {
    return QString::fromStdString(text);
}

namespace {

void styleLabel(QLabel* label, TextStyle style, QColor color, QFont::Weight weight) {
    // Plain text shows any markup in the text as it is, never taking it as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setFont(Theme::font(style, weight));
    setInk(label, color);
}

} // namespace

QLabel* figureLabel(const std::string& text, TextStyle style, QColor color) {
    auto* label = new FigureLabel(qtext(text));
    styleLabel(label, style, color, QFont::Normal);
    return label;
}

// With lines equal to 1 it makes an ordinary one-line QLabel; any other count gives a wrapping
// label. A positive count also caps the height at that many line spacings plus one pixel: three
// lines at spacing 16 give 49. Zero or a negative count wraps with no cap.
QLabel* styledLabel(const std::string& text, const Theme& theme, TextStyle style, QColor color,
                    QFont::Weight weight, int lines) {
    Q_UNUSED(theme);
    QLabel* label = lines == 1 ? new QLabel(qtext(text)) : new WrappedLabel(qtext(text));
    styleLabel(label, style, color, weight);
    if (lines != 1) {
        label->setWordWrap(true);
        if (lines > 1) {
            QFontMetrics m(label->font());
            label->setMaximumHeight(m.lineSpacing() * lines + 1);
        }
    }
    return label;
}

namespace {

class ElidedLabel final : public QLabel {
  public:
    explicit ElidedLabel(const QString& text) : QLabel(text) {
        setTextFormat(Qt::PlainText);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // Names and paths of any length: cut with "…" where they do not fit, as meant.
        setProperty("welmoElides", true);
    }
    // It may narrow to 24 pixels, with paintEvent cutting the text to fit, while its height stays
    // that of one line.
    QSize minimumSizeHint() const override { return {24, QLabel::sizeHint().height()}; }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setPen(palette().color(QPalette::WindowText));
        p.setFont(font());
        QRect area = contentsRect();
        // Elides to the contents width at each paint, so a resize needs no new text; single-line
        // drawing shows a line break as a space.
        p.drawText(area, int(alignment()) | Qt::TextSingleLine,
                   fontMetrics().elidedText(text(), Qt::ElideRight, area.width()));
    }
};

} // namespace

QLabel* elidedLabel(const std::string& text, TextStyle style, QColor color, QFont::Weight weight) {
    auto* label = new ElidedLabel(qtext(text));
    label->setFont(Theme::font(style, weight));
    setInk(label, color);
    return label;
}

void setLabelText(QLabel* label, const std::string& text) {
    QString q = qtext(text);
    // An unchanged text leaves the label untouched, so updating it again with the same figure
    // costs only this comparison.
    if (label->text() != q) {
        label->setText(q);
    }
}

QPixmap symbolPixmap(const std::string& name, int side, const QColor& color, qreal ratio) {
    // The pixmap has side × ratio device pixels and draws at side logical pixels: side 11 at ratio
    // 2 is 22 by 22. It starts transparent, so only the symbol shows.
    QPixmap pixmap(QSize(side, side) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    paintSymbol(p, name, QRectF(0, 0, side, side), color);
    return pixmap;
}

QLabel* symbolLabel(const std::string& name, int side, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(parent);
    // Uses the parent's ratio where there is a parent, else the application's.
    qreal ratio = parent ? parent->devicePixelRatioF() : qApp->devicePixelRatio();
    label->setPixmap(symbolPixmap(name, side, color, ratio));
    label->setFixedSize(side, side);
    return label;
}

namespace {

// Return and Enter press a focused button as Space does.
class ReturnPresses final : public QObject {
  public:
    using QObject::QObject;

  protected:
    // Only a plain Return or Enter on an enabled button is taken: the click is animated as Space's
    // would be, and the key goes no further. Any other event passes on.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            auto* button = qobject_cast<QAbstractButton*>(watched);
            if (button && button->isEnabled() && key->modifiers() == Qt::NoModifier &&
                (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
                button->animateClick();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

void reachableByKeyboard(QAbstractButton* button) {
    // The filter goes with the application that owns it; a later application in the process makes
    // its own rather than hand its buttons a freed one.
    static QPointer<ReturnPresses> presses;
    if (!presses) {
        presses = new ReturnPresses(qApp);
    }
    // Strong focus lets Tab reach the button and a click focus it.
    button->setFocusPolicy(Qt::StrongFocus);
    // A button handed over twice still holds the filter once.
    button->removeEventFilter(presses);
    button->installEventFilter(presses);
}

int fontScaled(int height) {
    // Qt's own default is 10 points; a smaller desktop font keeps the heights as they are.
    const qreal points = QApplication::font().pointSizeF();
    // A height of 20 becomes ceil(20 × 12 / 10) = 24 at a 12-point desktop font.
    return points > 10 ? int(std::ceil(height * points / 10)) : height;
}

void clearLayout(QLayout* layout) {
    // Takes items from the front until none are left. Each widget is hidden and unparented at
    // once, so it leaves the view now. It is deleted later, so a widget whose own signal led here
    // is not freed while its handler still runs.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* old = item->widget()) {
            old->hide();
            old->setParent(nullptr);
            old->deleteLater();
        }
        delete item;
    }
}

void liftChosenSegment(QAbstractButton* segment, const Theme& theme) {
    // The chosen segment is lifted only in the dark appearance; the light one keeps the style's
    // own colours.
    if (!theme.dark) {
        return;
    }
    QPalette lifted = segment->palette();
    lifted.setColor(QPalette::Button, lifted.color(QPalette::Button).lighter(190));
    segment->setPalette(lifted);
}

void roomyButtons(QWidget* view) {
    // Padding alone keeps the style's own drawing of the button; a button's own sheet still wins.
    static const QString rule = QStringLiteral("QPushButton { padding: 3px 8px; }");
    // The rule is appended once; a view passed again finds it already in its sheet.
    if (!view->styleSheet().contains(rule)) {
        view->setStyleSheet(view->styleSheet() + rule);
    }
}

QToolButton* symbolButton(const std::string& name, int side, const QColor& color,
                          const std::string& tooltip) {
    auto* button = new QToolButton;
    reachableByKeyboard(button);
    button->setAutoRaise(true);
    button->setIcon(QIcon(symbolPixmap(name, side, color, qApp->devicePixelRatio())));
    button->setIconSize(QSize(side, side));
    button->setToolTip(qtext(tooltip));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QToolButton* linkButton(const std::string& text, const Theme& theme, TextStyle style) {
    auto* button = new QToolButton;
    reachableByKeyboard(button);
    button->setText(qtext(text));
    button->setAutoRaise(true);
    button->setFont(Theme::font(style));
    button->setCursor(Qt::PointingHandCursor);
    // A disabled link reads as one: greyed, not in the accent colour.
    QColor greyed = theme.secondary;
    // The greyed colour is the secondary one at 55 % of its alpha: the dark alpha of 140 becomes
    // 77. It is written with its alpha, while the opaque accent is written without one.
    greyed.setAlphaF(greyed.alphaF() * 0.55);
    // The focus ring takes no room of its own: the frame is there, unseen, without the focus.
    button->setStyleSheet(QStringLiteral("QToolButton { border: 1px solid transparent; border-radius: 3px;"
                                         " padding: 0; color: %1; } QToolButton:disabled { color: %2; }"
                                         " QToolButton:focus { border-color: %1; }")
                              .arg(theme.color(Tint::accent).name(), greyed.name(QColor::HexArgb)));
    return button;
}

QVBoxLayout* stack(QWidget* owner, int spacing) {
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

FillBar::FillBar(double fill, QColor tint, QColor track, int height, QWidget* parent)
    : QWidget(parent), fill_(fill), tint_(tint), track_(track), height_(height) {
    // Fixed to its own height; the width follows the layout.
    setFixedHeight(height);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize FillBar::sizeHint() const {
    return {50, height_};
}

double FillBar::fillEnd(double fill) const {
    // The half-pixel inset puts the antialiased edge on pixel centres. A positive fill reaches at
    // least the bar's height, so a tiny fill still shows a whole round cap: on a bar 100 by 5, a
    // fill of 0.02 ends at 4.5 instead of 2.48.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    return fill > 0 ? r.left() + qMax(r.height(), r.width() * fill) : r.left();
}

void FillBar::setFill(double fill, QColor tint) {
    // A new tint changes every drawn pixel of the fill, so the whole bar is repainted.
    if (tint != tint_) {
        fill_ = fill;
        tint_ = tint;
        shownEnd_ = fillEnd(fill);
        update();
        return;
    }
    fill_ = fill;
    const double end = fillEnd(fill);
    // From empty to any fill moves the end by the bar's height at least.
    if (std::abs(end - shownEnd_) * devicePixelRatioF() < 0.5) {
        return;
    }
    // The rounded end reaches back half the height; a pixel more for its antialiased edge.
    const double reach = height() / 2.0 + 1;
    // Only the band between the old and new ends is repainted: ends 40.2 and 60.7 on a 5-pixel bar
    // give a reach of 3.5, a left of floor(36.7) = 36 and a right of ceil(61.7) = 62.
    const int left = int(std::floor(std::min(end, shownEnd_) - reach));
    const int right = int(std::ceil(std::max(end, shownEnd_) + 1));
    shownEnd_ = end;
    update(QRect(left, 0, right - left, height()));
}

void FillBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    qreal radius = r.height() / 2;
    const qreal ratio = devicePixelRatioF();
    // The track is painted once into a pixmap and reused while the size and device pixel ratio
    // stay the same; a resize or a change of ratio paints it again.
    if (trackPicture_.size() != size() * ratio || trackPicture_.devicePixelRatio() != ratio) {
        trackPicture_ = QPixmap(size() * ratio);
        trackPicture_.setDevicePixelRatio(ratio);
        trackPicture_.fill(Qt::transparent);
        QPainter t(&trackPicture_);
        t.setRenderHint(QPainter::Antialiasing);
        t.setPen(Qt::NoPen);
        t.setBrush(track_);
        t.drawRoundedRect(r, radius, radius);
    }
    p.drawPixmap(0, 0, trackPicture_);
    // Kept in step with what is painted, for setFill's next comparison.
    shownEnd_ = fillEnd(fill_);
    if (fill_ > 0) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        QRectF f(r.left(), r.top(), shownEnd_ - r.left(), r.height());
        p.setBrush(tint_);
        p.drawRoundedRect(f, radius, radius);
    }
}

SectionView::SectionView(const std::string& title, const Theme& theme, QWidget* parent) : QWidget(parent) {
    // A caption title in the secondary colour sits above a body column that content_ fills.
    auto* outer = stack(this, 4);
    outer->addWidget(styledLabel(title, theme, TextStyle::caption, theme.secondary, QFont::DemiBold));
    auto* body = new QWidget;
    content_ = stack(body, 4);
    outer->addWidget(body);
}

MeterView::MeterView(const MeterRow& row, const Theme& theme, QWidget* parent) : QWidget(parent) {
    // A new detail of the same width repaints the detail alone.
    auto* outer = steadyStack(this, 2);
    auto* line = new QHBoxLayout;
    line->setContentsMargins(0, 0, 0, 0);
    line->addWidget(styledLabel(row.title, theme, TextStyle::subheadline, theme.primary));
    line->addStretch(1);
    detail_ = figureLabel(row.detail, TextStyle::caption, theme.secondary);
    line->addWidget(detail_);
    outer->addLayout(line);
    // A 5-pixel bar on the tertiary track, its fill and tint both taken from the row's value.
    bar_ = new FillBar(meterFill(row.value), theme.color(meterTint(row.value)), theme.tertiary, 5);
    outer->addWidget(bar_);
}

void MeterView::setRow(const MeterRow& row, const Theme& theme) {
    // Only the detail and the bar change; the title stays as it was built.
    setLabelText(detail_, row.detail);
    bar_->setFill(meterFill(row.value), theme.color(meterTint(row.value)));
}

HealthBadgeView::HealthBadgeView(const Health& health, const Theme& theme, QWidget* parent)
    : QWidget(parent) {
    auto* row = steadyRow(this, 3);
    heart_ = new QLabel(this);
    heart_->setFixedSize(11, 11);
    row->addWidget(heart_);
    score_ = figureLabel(healthText(health.score), TextStyle::caption, theme.primary);
    row->addWidget(score_);
    setHealth(health, theme);
}

void HealthBadgeView::setHealth(const Health& health, const Theme& theme) {
    Tint tint = healthTint(health.score);
    // The heart picture is drawn again only when the tint changes, not at each new score.
    if (tint_ != tint) {
        tint_ = tint;
        heart_->setPixmap(symbolPixmap("heart.fill", 11, theme.color(tint), devicePixelRatioF()));
    }
    setLabelText(score_, healthText(health.score));
    // The tooltip follows the interface language and is set only when its text differs.
    QString tooltip = qtext(healthTooltip(health, uiIsRussian()));
    if (toolTip() != tooltip) {
        setToolTip(tooltip);
    }
}

TagView::TagView(const std::string& text, QColor color, QWidget* parent)
    : QLabel(qtext(text), parent), color_(color) {
    setFont(Theme::font(TextStyle::caption2, QFont::Bold));
    setContentsMargins(4, 1, 4, 1);
    setInk(this, color);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void TagView::paintEvent(QPaintEvent* event) {
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor fill = color_;
        // The backing is the tag's colour at 20 % opacity, with corners rounded by 3 pixels.
        fill.setAlphaF(0.2);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(QRectF(rect()), 3, 3);
    }
    QLabel::paintEvent(event);
}

PagerView::PagerView(MenuPage page, const Theme& theme, std::function<void(MenuPage)> choose, QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    previous_ = symbolButton("chevron.left", 14, theme.primary, localized("Предыдущий экран"));
    // The Left and Right keys press the arrows.
    previous_->setShortcut(QKeySequence(Qt::Key_Left));
    next_ = symbolButton("chevron.right", 14, theme.primary, localized("Следующий экран"));
    next_->setShortcut(QKeySequence(Qt::Key_Right));
    // The page is captured as it was built, so each arrow asks choose for the page before or after
    // that page.
    connect(previous_, &QToolButton::clicked, this, [page, choose] { choose(previousPage(page)); });
    connect(next_, &QToolButton::clicked, this, [page, choose] { choose(nextPage(page)); });

    auto* middle = new QWidget;
    auto* column = stack(middle, 3);
    auto* title = styledLabel(pageTitle(page), theme, TextStyle::subheadline, theme.primary, QFont::DemiBold);
    column->addWidget(title, 0, Qt::AlignHCenter);
    auto* dots = new PageDots(page, theme);
    dots->setObjectName("pageDots");
    column->addWidget(dots, 0, Qt::AlignHCenter);

    row->addWidget(previous_);
    row->addStretch(1);
    row->addWidget(middle);
    row->addStretch(1);
    row->addWidget(next_);
}

PageDots::PageDots(MenuPage page, const Theme& theme, QWidget* parent)
    : QWidget(parent), page_(page), theme_(theme) {
    // The size is fixed to sizeHint, which depends only on the number of pager pages.
    setFixedSize(sizeHint());
}

QSize PageDots::sizeHint() const {
    // n dots 5 pixels wide with 5 pixels between them: four pages would give 4 × 5 + 3 × 5 = 35 by
    // 5, matching the 10-pixel step in paintEvent.
    int n = int(std::size(kPagerPages));
    return {n * 5 + (n - 1) * 5, 5};
}

std::vector<QColor> PageDots::colors() const {
    std::vector<QColor> out;
    for (MenuPage p : kPagerPages) {
        // The current page's dot takes the accent colour; the others take the secondary colour at
        // 35 % of its alpha.
        QColor faint = theme_.secondary;
        faint.setAlphaF(faint.alphaF() * 0.35);
        out.push_back(p == page_ ? theme_.color(Tint::accent) : faint);
    }
    return out;
}

void PageDots::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    int x = 0;
    for (const QColor& c : colors()) {
        p.setBrush(c);
        p.drawEllipse(QRectF(x, 0, 5, 5));
        x += 10;
    }
}

} // namespace welmo
