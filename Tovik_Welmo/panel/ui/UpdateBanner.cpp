/*
 * Draws the update symbol as a widget and builds the banner row: symbol, wrapping caption and
 * install button. The constructor builds the row, subscribes to the updater and calls refresh()
 * once; every later change in the updater calls refresh() again. refresh() takes the text from the
 * updater's available release and shows or hides the banner, deferring to `waits_` whenever the
 * banner would change. A palette change rebuilds the row, because its colours are read from the
 * palette only when it is built.
 */
#include "Tovik_Welmo/panel/ui/UpdateBanner.hpp"

#include "Tovik_Welmo/common/ui/PanelTheme.hpp"
#include "Tovik_Welmo/maintenance/model/UpdatesWindowTexts.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

namespace welmo {

ArrowDownCircle::ArrowDownCircle(QColor color, int side, QWidget* parent) : QWidget(parent), color_(color) {
    setFixedSize(side, side);
}

void ArrowDownCircle::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset keeps the antialiased rim of the circle inside the widget's square.
    QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath circle;
    circle.addEllipse(r);
    // The arrow: a shaft and a head, cut out of the disc.
    const qreal s = r.width();
    const QPointF c = r.center();
    QPainterPath arrow;
    // The shaft is 14% of the side wide, centred, and runs from 22% to 60% of the side below the
    // top, so it reaches past the head's base.
    arrow.addRect(QRectF(c.x() - s * 0.07, r.top() + s * 0.22, s * 0.14, s * 0.38));
    QPolygonF head;
    head << QPointF(c.x() - s * 0.24, c.y() + s * 0.02) << QPointF(c.x() + s * 0.24, c.y() + s * 0.02)
         << QPointF(c.x(), r.top() + s * 0.80);
    arrow.addPolygon(head);
    // The shaft and the triangular head overlap. simplified() merges them into one outline, so the
    // subtraction cuts a single arrow shape and the overlap is not filled back in by the odd-even
    // fill rule.
    arrow.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(color_);
    p.drawPath(circle.subtracted(arrow.simplified()));
}

UpdateBanner::UpdateBanner(SelfUpdater& updater, std::function<void()> open, std::function<bool()> waits,
                           QWidget* parent)
    : QWidget(parent), updater_(updater), open_(std::move(open)), waits_(std::move(waits)) {
    setObjectName("updateBanner");
    roomyButtons(this);
    auto* outer = stack(this, 0);
    outer->setContentsMargins(0, 0, 0, 0);
    build();
    subscription_ = updater_.observe([this] { refresh(); });
    refresh();
}

void UpdateBanner::build() {
    // On a rebuild the old row is taken out of the layout at once, so the new row takes its place.
    // It is deleted only once control returns to the event loop.
    if (content_) {
        content_->hide();
        content_->setParent(nullptr);
        content_->deleteLater();
    }
    Theme theme = Theme::of(palette());
    content_ = new QWidget;
    auto* row = new QHBoxLayout(content_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(new ArrowDownCircle(theme.color(Tint::accent), 14));
    // The caption starts empty; refresh() fills it, including after each rebuild.
    text_ = styledLabel("", theme, TextStyle::caption, theme.primary);
    text_->setObjectName("bannerText");
    // In the panel's fixed width a larger font wraps the text rather than cutting it.
    text_->setWordWrap(true);
    row->addWidget(text_, 1);
    auto* install = new QPushButton(qtext(UpdatesWindowTexts::bannerButton()));
    install->setObjectName("bannerInstall");
    install->setFont(Theme::font(TextStyle::caption));
    connect(install, &QPushButton::clicked, this, [this] {
        // With no `open` callback, the button does nothing.
        if (open_) {
            open_();
        }
    });
    row->addWidget(install);
    layout()->addWidget(content_);
}

void UpdateBanner::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        build();
        // The rebuilt label is empty, so refresh() must follow build() to restore the text.
        refresh();
    }
}

void UpdateBanner::refresh() {
    auto text = UpdatesWindowTexts::bannerText(updater_.available());
    // `changes` is true when visibility would flip (hidden while a release is known, or shown
    // while none is) or when the shown text differs from the new one.
    const bool changes = isHidden() == text.has_value() || (text && text_->text() != qtext(*text));
    // Only a banner already placed in its panel defers. When `waits_` returns true, nothing is
    // touched until the next refresh().
    if (changes && parentWidget() && waits_ && waits_()) {
        return;
    }
    if (text) {
        text_->setText(qtext(*text));
    }
    // Showing a banner that is not yet in its panel would open it as a window of its own.
    if (parentWidget() || !text) {
        setVisible(text.has_value());
    }
}

} // namespace welmo
