/*
 * Provides the shared drawing pieces of the disk-usage views. `diskColor` maps a disk tint to a
 * theme colour or to a fixed light/dark pair. `diskSymbol` paints four glyphs itself and leaves
 * every other name to `symbolPixmap`. `pathIcon` finds a file's icon, trying its desktop entry
 * first and then the file icon provider, and caches the result for the process's life. The small
 * widgets each hold their own state: a middle-eliding label, a row that reports double-clicks, a
 * fixed-size share bar and an eight-tick spinner driven by an 80 ms timer.
 */
#include "Tovik_Welmo/maintenance/ui/DiskUsageParts.hpp"

#include "Tovik_Welmo/common/ui/Keyboard.hpp"
#include "Tovik_Welmo/common/ui/PlainTip.hpp"
#include "Tovik_Welmo/common/ui/Symbols.hpp"
#include "platform/DesktopEntries.hpp"

#include <QApplication>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHash>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QtMath>

namespace welmo {

namespace {

// Round caps and joins keep short strokes from looking clipped at small sizes.
QPen linePen(const QColor& color, qreal width) {
    QPen pen(color, width);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

// Returns the largest square centred in `b`. For example, a 20×14 box gives a 14×14 square
// starting 3 in from the left.
QRectF square(const QRectF& b) {
    qreal side = qMin(b.width(), b.height());
    return {b.center().x() - side / 2, b.center().y() - side / 2, side, side};
}

// Every glyph is measured in units of the square's side `u`, so the same proportions hold at any
// size. The shackle arc spans 0 to 180 degrees in Qt's sixteenths of a degree. Its legs run from
// the arc's mid-height down to the body's top. The body is filled and drawn without a pen.
void lockGlyph(QPainter& p, const QRectF& b, const QColor& color) {
    QRectF s = square(b);
    qreal u = s.width();
    QRectF body(s.left() + u * 0.18, s.top() + u * 0.45, u * 0.64, u * 0.5);
    p.setPen(linePen(color, u * 0.1));
    p.setBrush(Qt::NoBrush);
    QRectF shackle(s.left() + u * 0.3, s.top() + u * 0.08, u * 0.4, u * 0.6);
    p.drawArc(shackle, 0, 180 * 16);
    p.drawLine(QPointF(shackle.left(), shackle.center().y()), QPointF(shackle.left(), body.top()));
    p.drawLine(QPointF(shackle.right(), shackle.center().y()), QPointF(shackle.right(), body.top()));
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawRoundedRect(body, u * 0.08, u * 0.08);
}

// The handle starts inside the lens, offset 0.2u down and to the right of its centre. It runs to
// 0.1u short of the bottom-right corner.
void magnifyingGlass(QPainter& p, const QRectF& b, const QColor& color) {
    QRectF s = square(b);
    qreal u = s.width();
    p.setPen(linePen(color, u * 0.11));
    p.setBrush(Qt::NoBrush);
    QRectF lens(s.left() + u * 0.1, s.top() + u * 0.1, u * 0.55, u * 0.55);
    p.drawEllipse(lens);
    QPointF from = lens.center() + QPointF(u * 0.2, u * 0.2);
    p.drawLine(from, QPointF(s.right() - u * 0.1, s.bottom() - u * 0.1));
}

// The lid line is drawn at 0.24u with a handle above it at 0.1u. The can is an open path that
// narrows toward the bottom. Two inner lines stand at 0.4u and 0.6u across.
void trashGlyph(QPainter& p, const QRectF& b, const QColor& color) {
    QRectF s = square(b);
    qreal u = s.width();
    p.setPen(linePen(color, u * 0.09));
    p.setBrush(Qt::NoBrush);
    p.drawLine(QPointF(s.left() + u * 0.12, s.top() + u * 0.24),
               QPointF(s.right() - u * 0.12, s.top() + u * 0.24));
    p.drawLine(QPointF(s.left() + u * 0.38, s.top() + u * 0.1),
               QPointF(s.right() - u * 0.38, s.top() + u * 0.1));
    QPainterPath can;
    can.moveTo(s.left() + u * 0.22, s.top() + u * 0.28);
    can.lineTo(s.left() + u * 0.28, s.bottom() - u * 0.08);
    can.lineTo(s.right() - u * 0.28, s.bottom() - u * 0.08);
    can.lineTo(s.right() - u * 0.22, s.top() + u * 0.28);
    p.drawPath(can);
    for (qreal x : {0.4, 0.6}) {
        p.drawLine(QPointF(s.left() + u * x, s.top() + u * 0.42),
                   QPointF(s.left() + u * x, s.bottom() - u * 0.22));
    }
}

void clockCircle(QPainter& p, const QRectF& b, const QColor& color) {
    QRectF s = square(b);
    qreal u = s.width();
    p.setPen(linePen(color, u * 0.09));
    p.setBrush(Qt::NoBrush);
    QRectF ring = s.adjusted(u * 0.1, u * 0.1, -u * 0.1, -u * 0.1);
    // An open circle turning back on itself, with an arrow head at its start.
    p.drawArc(ring, 120 * 16, 300 * 16);
    // The arc starts at 120 degrees, leaving a 60-degree gap. Screen y grows downward, so the sine
    // is subtracted to find the arc's starting point.
    QPointF start(ring.center().x() + ring.width() / 2 * qCos(qDegreesToRadians(120.0)),
                  ring.center().y() - ring.height() / 2 * qSin(qDegreesToRadians(120.0)));
    p.drawLine(start, start + QPointF(-u * 0.16, -u * 0.02));
    p.drawLine(start, start + QPointF(u * 0.02, -u * 0.16));
    QPointF c = ring.center();
    // One hand points straight up for 0.22u, and the other points to the lower right.
    p.drawLine(c, c + QPointF(0, -u * 0.22));
    p.drawLine(c, c + QPointF(u * 0.16, u * 0.1));
}

using Painter = void (*)(QPainter&, const QRectF&, const QColor&);

// These four names are drawn here. Any other name gives a null painter, which sends `diskSymbol`
// to `symbolPixmap`.
Painter ownGlyph(const std::string& name) {
    if (name == "lock") {
        return lockGlyph;
    }
    if (name == "magnifyingglass") {
        return magnifyingGlass;
    }
    if (name == "trash") {
        return trashGlyph;
    }
    if (name == "clock.arrow.circlepath") {
        return clockCircle;
    }
    return nullptr;
}

// Without a QApplication, the ratio falls back to 1.0.
qreal ratioNow() {
    return qApp ? qApp->devicePixelRatio() : 1.0;
}

} // namespace

// Five tints come from the theme. The other four have a fixed pair chosen by `theme.dark`. A value
// outside the switch falls back to the primary colour.
QColor diskColor(DiskTint tint, const Theme& theme) {
    switch (tint) {
    case DiskTint::accent:
        return theme.color(Tint::accent);
    case DiskTint::green:
        return theme.color(Tint::green);
    case DiskTint::orange:
        return theme.color(Tint::orange);
    case DiskTint::purple:
        return theme.color(Tint::purple);
    case DiskTint::secondary:
        return theme.secondary;
    case DiskTint::gray:
        return theme.dark ? QColor(152, 152, 157) : QColor(142, 142, 147);
    case DiskTint::blue:
        return theme.dark ? QColor(10, 132, 255) : QColor(0, 122, 255);
    case DiskTint::teal:
        return theme.dark ? QColor(64, 200, 224) : QColor(48, 176, 199);
    case DiskTint::pink:
        return theme.dark ? QColor(255, 55, 95) : QColor(255, 45, 85);
    }
    return theme.primary;
}

QPixmap diskSymbol(const std::string& name, int side, const QColor& color, qreal ratio) {
    Painter own = ownGlyph(name);
    if (!own) {
        return symbolPixmap(name, side, color, ratio);
    }
    // The pixmap holds side×ratio device pixels, while painting stays in logical coordinates. For
    // example, side 16 at ratio 2.0 gives a 32×32 pixmap drawn as 16×16.
    QPixmap pixmap(QSize(side, side) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    own(p, QRectF(0, 0, side, side), color);
    return pixmap;
}

// The ratio is read at creation, so a label moved to a screen with a different ratio keeps its
// original bitmap.
QLabel* diskSymbolLabel(const std::string& name, int side, const QColor& color) {
    auto* label = new QLabel;
    label->setPixmap(diskSymbol(name, side, color, ratioNow()));
    label->setFixedSize(side, side);
    return label;
}

// Auto-raise keeps the button flat until hovered. The button can be reached with the keyboard, and
// focus is shown only by recolouring its transparent border.
QToolButton* diskSymbolButton(const std::string& name, int side, const QColor& color,
                              const std::string& tooltip) {
    auto* button = new QToolButton;
    button->setAutoRaise(true);
    button->setIcon(QIcon(diskSymbol(name, side, color, ratioNow())));
    button->setIconSize(QSize(side, side));
    button->setToolTip(plainTip(tooltip));
    button->setCursor(Qt::PointingHandCursor);
    reachableByKeyboard(button);
    // The focus ring takes no room of its own: the frame is there, unseen, without the focus.
    button->setStyleSheet("QToolButton { border: 1px solid transparent; border-radius: 3px; padding: 0; }"
                          " QToolButton:focus { border-color: palette(highlight); }");
    return button;
}

// The "computer:" prefix keeps the computer icon's entry apart from the entry of a file whose path
// has the same text. The cache is a function-level static and has no removal, so entries stay for
// the process's life.
QIcon pathIcon(const std::string& path, bool computer) {
    static QHash<QString, QIcon> cache;
    QString key = (computer ? QStringLiteral("computer:") : QString()) + qtext(path);
    if (auto it = cache.find(key); it != cache.end()) {
        return *it;
    }
    QIcon icon;
    if (computer) {
        icon = QIcon::fromTheme("computer", qApp->style()->standardIcon(QStyle::SP_ComputerIcon));
    } else {
        // A desktop entry's 32-pixel icon file is preferred. The file icon provider is used only
        // when that gives no icon.
        auto entries = platform::desktopEntries();
        if (auto app = entries ? entries->application(path) : nullptr) {
            if (auto file = entries->iconFile(*app, 32)) {
                icon = QIcon(qtext(*file));
            }
        }
        if (icon.isNull()) {
            static QFileIconProvider provider;
            QFileInfo info(qtext(path));
            // An item gone since the scan still gets the icon of its kind.
            icon = info.exists() ? provider.icon(info)
                                 : provider.icon(info.suffix().isEmpty() ? QAbstractFileIconProvider::Folder
                                                                         : QAbstractFileIconProvider::File);
        }
    }
    cache.insert(key, icon);
    return icon;
}

QLabel* iconLabel(const std::string& path, int side, bool computer) {
    auto* label = new QLabel;
    label->setPixmap(pathIcon(path, computer).pixmap(QSize(side, side)));
    label->setFixedSize(side, side);
    return label;
}

// The full text is kept apart from the shown text. The Ignored horizontal policy lets layouts
// shrink the label below the text's width, and every resize re-elides it.
ElidedLabel::ElidedLabel(const std::string& text, const QFont& font, const QColor& color, QWidget* parent)
    : QLabel(parent), full_(qtext(text)) {
    setFont(font);
    setTextFormat(Qt::PlainText);
    QPalette p = palette();
    p.setColor(QPalette::WindowText, color);
    setPalette(p);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setText(full_);
}

// A zero minimum width lets a row squeeze the label down to nothing, with its height still one
// line.
QSize ElidedLabel::minimumSizeHint() const {
    return {0, fontMetrics().height()};
}

// The preferred width is the full text's advance, so the label asks for its whole text when there
// is room.
QSize ElidedLabel::sizeHint() const {
    return {fontMetrics().horizontalAdvance(full_), fontMetrics().height()};
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

void ElidedLabel::elide() {
    // The text is cut in the middle, so both ends of a path stay visible.
    setText(fontMetrics().elidedText(full_, Qt::ElideMiddle, width()));
}

ClickableRow::ClickableRow(std::function<void()> doubleClicked, QWidget* parent)
    : QWidget(parent), doubleClicked_(std::move(doubleClicked)) {}

void ClickableRow::mouseDoubleClickEvent(QMouseEvent* event) {
    // The event is accepted so that the double-click does not propagate to parent widgets.
    event->accept();
    if (doubleClicked_) {
        doubleClicked_();
    }
}

// `width` is the fill's length in pixels, not a fraction. The bar has a fixed size of
// `kShareBarWidth` by 5 pixels.
ShareBar::ShareBar(double width, QColor fill, QColor track, QWidget* parent)
    : QWidget(parent), width_(width), fill_(fill), track_(track) {
    setFixedSize(int(kShareBarWidth), 5);
}

void ShareBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(track_);
    p.drawRoundedRect(QRectF(rect()), 2.5, 2.5);
    if (width_ > 0) {
        p.setBrush(fill_);
        // The horizontal radius is capped at half the fill's width. For example, a 3-pixel fill
        // uses 1.5, so very short fills still draw as a rounded shape.
        p.drawRoundedRect(QRectF(0, 0, width_, height()), qMin(2.5, width_ / 2), 2.5);
    }
}

Spinner::Spinner(QColor color, int side, QWidget* parent) : QWidget(parent), color_(color) {
    setFixedSize(side, side);
    // The timer runs for the widget's whole life and advances one tick every 80 ms.
    startTimer(80);
}

void Spinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPointF c = QRectF(rect()).center();
    qreal r = width() / 2.0;
    for (int i = 0; i < 8; ++i) {
        QColor tick = color_;
        // The tick where (i + step) % 8 is 7 keeps the colour's full alpha, and the tick where it
        // is 0 keeps a quarter. For example, at step 0, tick 0 is at 0.25 and tick 7 is at 1.0.
        // Each step shifts the bright tick, which makes it appear to rotate.
        tick.setAlphaF(tick.alphaF() * (0.25 + 0.75 * ((i + step_) % 8) / 7.0));
        p.setPen(linePen(tick, qMax(1.5, r * 0.22)));
        qreal a = qDegreesToRadians(i * 45.0);
        p.drawLine(c + QPointF(qCos(a) * r * 0.45, qSin(a) * r * 0.45),
                   c + QPointF(qCos(a) * r * 0.85, qSin(a) * r * 0.85));
    }
}

void Spinner::timerEvent(QTimerEvent*) {
    // The step wraps at eight, matching the eight ticks, and `update` schedules a repaint.
    step_ = (step_ + 1) % 8;
    update();
}

} // namespace welmo
