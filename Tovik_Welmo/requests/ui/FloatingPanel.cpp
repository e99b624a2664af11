#include "Tovik_Welmo/requests/ui/FloatingPanel.hpp"

#include "Tovik_Welmo/common/ui/PanelTheme.hpp"

#include <QEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

namespace welmo {

QPoint floatingPanelPosition(const QRect& available, const QSize& size) {
    return {available.x() + available.width() - size.width() - 16, available.y() + 12};
}

FloatingPanel::FloatingPanel(QWidget* content) : content_(content) {
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                   Qt::WindowDoesNotAcceptFocus);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_X11NetWmWindowTypeUtility);
    setFocusPolicy(Qt::NoFocus);
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content_);
}

void FloatingPanel::fit() {
    content_->adjustSize();
    if (auto* own = layout()) {
        own->activate();
    }
    adjustSize();
    // Wrapped texts ask for the height they need at the width the panel really has.
    if (hasHeightForWidth()) {
        resize(width(), heightForWidth(width()));
    }
}

void FloatingPanel::place() {
    fit();
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        move(floatingPanelPosition(screen->availableGeometry(), size()));
    }
}

void FloatingPanel::showInFront() {
    place();
    show();
    raise();
}

void FloatingPanel::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        dragging_ = true;
        dragOffset_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
    }
    QWidget::mousePressEvent(event);
}

void FloatingPanel::mouseMoveEvent(QMouseEvent* event) {
    if (dragging_ && (event->buttons() & Qt::LeftButton)) {
        move(event->globalPosition().toPoint() - dragOffset_);
    }
    QWidget::mouseMoveEvent(event);
}

void FloatingPanel::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    // A thin edge, since the window has no frame of its own.
    QPainter p(this);
    Theme theme = Theme::of(palette());
    QColor edge = theme.secondary;
    edge.setAlphaF(0.35);
    p.setPen(edge);
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

DotView::DotView(QColor color, int diameter, QWidget* parent) : QWidget(parent), color_(color) {
    setFixedSize(diameter, diameter);
}

void DotView::setColor(QColor color) {
    if (color != color_) {
        color_ = color;
        update();
    }
}

void DotView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color_);
    p.drawEllipse(QRectF(rect()));
}

RebuiltView::RebuiltView(int width, QWidget* parent) : QWidget(parent), width_(width) {
    setFixedWidth(width);
    auto* outer = stack(this, 0);
    outer->setContentsMargins(16, 16, 16, 16);
}

void RebuiltView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && !rebuilding_) {
        rebuild();
    }
}

void RebuiltView::rebuild() {
    rebuilding_ = true;
    build();
    if (content_) {
        // Filled in a shown view, the new widgets would show only at the next turn of the event
        // loop, and a layout leaves out what is not shown: a size asked before then would squeeze
        // the texts over each other.
        content_->show();
        const QMargins margins = layout()->contentsMargins();
        setFixedWidth(
            std::max(width_, content_->minimumSizeHint().width() + margins.left() + margins.right()));
    }
    rebuilding_ = false;
}

QWidget* RebuiltView::freshContent() {
    QWidget* content = replaceContent(content_);
    layout()->addWidget(content);
    return content;
}

void RebuiltView::dropContent() {
    replaceContent(content_)->deleteLater();
    content_ = nullptr;
}

QWidget* replaceContent(QWidget*& content) {
    if (content) {
        content->hide();
        content->setParent(nullptr);
        content->deleteLater();
    }
    content = new QWidget;
    return content;
}

QHBoxLayout* panelRow(QWidget* owner, int spacing) {
    auto* l = new QHBoxLayout(owner);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(spacing);
    return l;
}

QPushButton* prominentButton(const std::string& text, QColor accent) {
    auto* button = new QPushButton(qtext(text));
    button->setFocusPolicy(Qt::NoFocus);
    button->setStyleSheet(
        QString("QPushButton { background: %1; color: white; border: none; border-radius: 5px;"
                " padding: 3px 10px; } QPushButton:pressed { background: %2; }")
            .arg(accent.name(), accent.darker(120).name()));
    return button;
}

QPushButton* plainButton(const std::string& text) {
    auto* button = new QPushButton(qtext(text));
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

} // namespace welmo
