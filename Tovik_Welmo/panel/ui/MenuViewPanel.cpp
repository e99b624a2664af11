// The window of the menu panel and its place on the screen.

#include "Tovik_Welmo/common/ui/ScreenFit.hpp"
#include "Tovik_Welmo/panel/ui/MenuView.hpp"

#include <QCursor>
#include <QGuiApplication>
#include <QResizeEvent>
#include <QScreen>
#include <QVBoxLayout>

namespace welmo {

QPoint panelPosition(const std::optional<QRect>& trayItem, const std::optional<QPoint>& cursor,
                     const QRect& available, const QSize& panel) {
    QPoint at;
    if (trayItem && trayItem->isValid() && !trayItem->isEmpty()) {
        bool nearBottom = trayItem->center().y() > available.center().y();
        at = QPoint(trayItem->left(), nearBottom ? trayItem->top() - panel.height() : trayItem->bottom() + 1);
    } else if (cursor) {
        // A click on a tray at the bottom: the panel rises from the cursor.
        bool nearBottom = cursor->y() > available.center().y();
        at = QPoint(cursor->x(), nearBottom ? cursor->y() - panel.height() : cursor->y());
    } else {
        at = QPoint(available.right() + 1 - 16 - panel.width(), available.top() + 12);
    }
    return keptInside(at, panel, available);
}

QPoint keptInside(QPoint at, const QSize& size, const QRect& available) {
    int x = qBound(available.left(), at.x(), qMax(available.left(), available.right() + 1 - size.width()));
    int y = qBound(available.top(), at.y(), qMax(available.top(), available.bottom() + 1 - size.height()));
    return {x, y};
}

MenuPanel::MenuPanel(const MonitorCore& monitor, Settings& settings, PanelActions& actions, bool popup)
    : QWidget(nullptr, popup ? Qt::Popup : Qt::Window), popup_(popup) {
    setWindowTitle(QStringLiteral("Tovik Welmo"));
    // The floating panels find it by name, to stay clear of it.
    setObjectName("menuPanel");
    auto* layout = stack(this, 0);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    view_ = new MenuView(monitor, settings, actions);
    layout->addWidget(view_);
}

void MenuPanel::showAt(const std::optional<QRect>& trayItem) {
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen) {
        screen = QGuiApplication::primaryScreen();
    }
    // In whole points: at a scale that splits pixels the screen's own may take in one more.
    available_ = availableArea(screen);
    trayItem_ = trayItem;
    cursor_.reset();
    if (popup_ && screen) {
        cursor_ = QCursor::pos();
    }
    // The panel no taller than the screen's room: what its page does not show then scrolls.
    view_->setMaximumHeight(popup_ ? available_.height() : roomFor(*this).height());
    adjustSize();
    placed_ = false;
    place();
    placed_ = true;
    show();
    raise();
    activateWindow();
}

void MenuPanel::place() {
    // Until the owner moves it, the panel keeps its edge at the tray item whichever way it grows or
    // shrinks.
    if (popup_ || !placed_ || pos() == placedAt_) {
        placedAt_ = panelPosition(trayItem_, cursor_, available_, size());
        move(placedAt_);
        return;
    }
    // A window the owner may have moved: it stays where it is, only kept whole on the screen.
    QRect frame = frameGeometry();
    QPoint at = keptInside(frame.topLeft(), frame.size(), available_);
    if (at != frame.topLeft()) {
        move(pos() + (at - frame.topLeft()));
    }
}

void MenuPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The panel grows after it was placed (the first sample, the AI section, a banner): placed
    // again, its edge next to the tray item stays and nothing of it leaves the screen.
    if (placed_ && event->size() != event->oldSize()) {
        place();
    }
}

} // namespace welmo
