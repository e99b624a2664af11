/*
 * Supplies the helpers the uninstall view builds its parts with, along with two self-painted
 * widgets and the style of the prominent button. The spinner turns 30 degrees on each tick of an
 * 80 ms timer, and the timer runs only while the spinner is shown. The rounded box paints its
 * shape first and then lets the frame paint over it. The string helpers turn flags and optional
 * sizes into short pieces of text that can be joined into comparison keys.
 */
#include "Tovik_Welmo/maintenance/ui/UninstallViewParts.hpp"

#include "Tovik_Welmo/common/ui/PlainTip.hpp"
#include "Tovik_Welmo/maintenance/ui/UninstallView.hpp"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>

namespace welmo {

namespace uninstall_parts {

// The palette is changed on a copy and then set again. Setting the window, button and text roles
// lets the colour reach labels, check boxes and buttons, and editable text alike.
void ink(QWidget* w, QColor color) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, color);
    p.setColor(QPalette::ButtonText, color);
    p.setColor(QPalette::Text, color);
    w->setPalette(p);
}

// The alpha is multiplied, not replaced, so fading a colour that is already translucent compounds:
// an alpha of 0.5 faded by 0.25 gives 0.125.
QColor faded(QColor color, qreal alpha) {
    color.setAlphaF(color.alphaF() * alpha);
    return color;
}

QHBoxLayout* line(QWidget* owner, int spacing, QMargins margins) {
    auto* l = new QHBoxLayout(owner);
    l->setContentsMargins(margins);
    // A negative spacing, the default, leaves the layout's own spacing in place.
    if (spacing >= 0) {
        l->setSpacing(spacing);
    }
    return l;
}

QLabel* elidedLabel(const std::string& text, const Theme& theme, TextStyle style, QColor color, int width) {
    auto* label = styledLabel(text, theme, style, color);
    // The text is measured with the label's own styled font, so the cut falls where that font
    // really runs out of the given width.
    label->setText(QFontMetrics(label->font()).elidedText(qtext(text), Qt::ElideMiddle, width));
    label->setToolTip(plainTip(text));
    return label;
}

void replaceIn(QWidget* holder, QWidget* content) {
    clearLayout(holder->layout());
    if (content) {
        holder->layout()->addWidget(content);
    }
    // Null content leaves the holder empty and hidden.
    holder->setVisible(content != nullptr);
}

QWidget* holder(const char* name) {
    auto* w = new QWidget;
    w->setObjectName(name);
    stack(w, 0);
    w->hide();
    return w;
}

QScrollArea* scrollList(QWidget* content, int height) {
    auto* area = new QScrollArea;
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The height is scaled with the font, so a larger desktop font gets a taller list.
    area->setFixedHeight(fontScaled(height));
    // Neither the viewport nor the content fills its background, so whatever is painted behind the
    // scroll area shows through.
    area->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    area->setWidget(content);
    return area;
}

std::string flag(bool on) {
    return on ? "1" : "0";
}

std::string bytesKey(const std::optional<int64_t>& bytes) {
    // An unknown size gives "-", which keeps it apart from a known size of zero, "0".
    return bytes ? std::to_string(*bytes) : "-";
}

} // namespace uninstall_parts

using namespace uninstall_parts;

SmallSpinner::SmallSpinner(QColor color, QWidget* parent) : QWidget(parent), color_(color) {
    setObjectName("progress");
    setFixedSize(16, 16);
    // A tick of 80 ms with a 30 degree step makes a full turn in 12 ticks, which is 960 ms.
    timer_.setInterval(80);
    connect(&timer_, &QTimer::timeout, this, [this] {
        angle_ = (angle_ + 30) % 360;
        update();
    });
}

void SmallSpinner::showEvent(QShowEvent*) {
    timer_.start();
}

void SmallSpinner::hideEvent(QHideEvent*) {
    timer_.stop();
}

void SmallSpinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A faint full circle at a quarter of the colour's alpha serves as the track. The 2 px inset
    // keeps the 2 px pen inside the 16 px square.
    QPen track(faded(color_, 0.25), 2);
    p.setPen(track);
    QRectF r = QRectF(rect()).adjusted(2, 2, -2, -2);
    p.drawEllipse(r);
    QPen arc(color_, 2);
    arc.setCapStyle(Qt::RoundCap);
    p.setPen(arc);
    // Qt counts angles in sixteenths of a degree. Negating the growing angle moves the 100 degree
    // arc clockwise.
    p.drawArc(r, -angle_ * 16, 100 * 16);
}

RoundedBox::RoundedBox(qreal radius, QColor fill, QColor outline, QWidget* parent)
    : QFrame(parent), radius_(radius), fill_(fill), outline_(outline) {}

void RoundedBox::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the 1 px outline on pixel centres, so it is drawn sharp and is not
    // clipped at the edges.
    QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // An outline with zero alpha draws no pen at all.
    p.setPen(outline_.alpha() ? QPen(outline_, 1) : Qt::NoPen);
    p.setBrush(fill_);
    p.drawRoundedRect(r, radius_, radius_);
    QFrame::paintEvent(event);
}

void RoundedBox::setColors(QColor fill, QColor outline) {
    fill_ = fill;
    outline_ = outline;
    update();
}

QString prominentStyle(const Theme& theme) {
    QColor accent = theme.color(Tint::accent);
    // Pressed is the accent darkened by 20 percent. Disabled is the accent at 35 percent of its
    // alpha, with translucent white text, and HexArgb keeps those alphas in the style sheet.
    return QString("QPushButton { background: %1; color: white; border: none; border-radius: 5px;"
                   " padding: 4px 12px; } QPushButton:pressed { background: %2; }"
                   " QPushButton:disabled { background: %3; color: %4; }")
        .arg(accent.name(), accent.darker(120).name(), faded(accent, 0.35).name(QColor::HexArgb),
             QColor(255, 255, 255, 170).name(QColor::HexArgb));
}

QPushButton* prominentStyleButton(const std::string& text, const Theme& theme) {
    auto* button = new QPushButton(qtext(text));
    button->setStyleSheet(prominentStyle(theme));
    return button;
}

} // namespace welmo
