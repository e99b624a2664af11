/*
 * Positions, sizes and paints a frameless, always-on-top panel window, and supplies the building
 * blocks its contents use. floatingPanelPosition starts at the top right of the available area and
 * steps the rectangle past the obstacles that floatingPanelObstacles gathers: the tray areas and
 * any visible window named menuPanel. place() fits the panel to its content before asking for a
 * position, so the size used is the current one. RebuiltView subclasses replace their whole
 * content through build(), freshContent() and dropContent(), and rebuild again on each palette
 * change. keptFocus and restoreFocus carry the keyboard focus across a rebuild.
 */
#include "Tovik_Welmo/requests/ui/FloatingPanel.hpp"

#include "Tovik_Welmo/common/ui/EveryDesktop.hpp"
#include "Tovik_Welmo/common/ui/Keyboard.hpp"
#include "Tovik_Welmo/common/ui/PanelTheme.hpp"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

namespace welmo {

QPoint floatingPanelPosition(const QRect& available, const QSize& size, const std::vector<QRect>& keepClear) {
    // Starts 16 points in from the right edge and 12 below the top; e.g. an available area of
    // (0,0,1920,1080) and a size of 300x200 give a top-left of (1604,12).
    QRect at(QPoint(available.x() + available.width() - size.width() - 16, available.y() + 12), size);
    // Each obstacle in the way moves the panel below it, or to its left where there is no room below.
    for (int pass = 0; pass < 4; ++pass) {
        bool moved = false;
        for (const QRect& obstacle : keepClear) {
            if (!at.intersects(obstacle)) {
                continue;
            }
            QRect below = at;
            // QRect::bottom() is the last row inside the obstacle, hence the +1 before the
            // 12-point gap.
            below.moveTop(obstacle.bottom() + 1 + 12);
            // Only the position below is checked against the area; the move to the left is taken
            // whatever room it leaves.
            if (below.bottom() <= available.bottom()) {
                at = below;
            } else {
                // moveRight keeps the width, so the panel's right edge ends 16 points left of the
                // obstacle's left edge.
                at.moveRight(obstacle.left() - 1 - 16);
            }
            moved = true;
        }
        if (!moved) {
            break;
        }
    }
    // Only the top-left corner is clamped into the area, so a panel larger than the area can still
    // run past its right or bottom edge.
    return {std::max(at.x(), available.x()), std::max(at.y(), available.y())};
}

// Starts from the tray areas and adds the frame geometry of each visible top-level widget whose
// object name is menuPanel, so the menu's window frame is kept clear too.
std::vector<QRect> floatingPanelObstacles() {
    std::vector<QRect> obstacles = trayAreas();
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->objectName() == QLatin1String("menuPanel") && window->isVisible()) {
            obstacles.push_back(window->frameGeometry());
        }
    }
    return obstacles;
}

FloatingPanel::FloatingPanel(QWidget* content) : content_(content) {
    // Tool, frameless and stay-on-top; together with the attributes and focus policy below, the
    // window shows without taking the keyboard focus from the active program.
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                   Qt::WindowDoesNotAcceptFocus);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_X11NetWmWindowTypeUtility);
    setFocusPolicy(Qt::NoFocus);
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    // No margins: the content brings its own padding, such as RebuiltView's 16 points.
    layout->setContentsMargins(0, 0, 0, 0);
    // Adding the content to this layout reparents it into the panel, which then owns it.
    layout->addWidget(content_);
}

void FloatingPanel::fit() {
    // The content is sized and the layout activated first, so the panel's adjustSize() reads
    // current size hints rather than those from before the content changed.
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
    // Fits before placing, because the position depends on the width: the right-edge anchoring
    // subtracts it.
    fit();
    // With no primary screen the panel keeps its current position.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        move(floatingPanelPosition(screen->availableGeometry(), size(), floatingPanelObstacles()));
    }
}

void FloatingPanel::showInFront() {
    place();
    // Set only while the panel is hidden, so it happens once per showing, before show().
    if (!isVisible()) {
        // On whichever desktop the owner is, and out of the task bar and the pager.
        keepOnEveryDesktop(
            this, {"_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"});
    }
    show();
    // raise() brings the panel above other windows even when it was already visible.
    raise();
}

void FloatingPanel::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        dragging_ = true;
        // The offset of the press from the window's top-left, in global coordinates, keeps the
        // grabbed point under the pointer while dragging.
        dragOffset_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
    }
    QWidget::mousePressEvent(event);
}

void FloatingPanel::mouseMoveEvent(QMouseEvent* event) {
    // Moves only while the left button is held; each left press records a fresh offset.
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
    // The secondary colour at 35% opacity.
    edge.setAlphaF(0.35);
    p.setPen(edge);
    // Shrunk by one pixel on the right and bottom, so the one-pixel pen's outline stays inside the
    // widget.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

DotView::DotView(QColor color, int diameter, QWidget* parent) : QWidget(parent), color_(color) {
    // A fixed square size, so the ellipse drawn over rect() is a circle.
    setFixedSize(diameter, diameter);
}

void DotView::setColor(QColor color) {
    // An equal colour skips update() and so the repaint.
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
    // Antialiased and drawn without a pen, the circle fills the whole widget.
    p.drawEllipse(QRectF(rect()));
}

// width_ is kept as the least width for rebuild() and widenFreely().
RebuiltView::RebuiltView(int width, QWidget* parent) : QWidget(parent), width_(width) {
    setFixedWidth(width);
    auto* outer = stack(this, 0);
    // The outer layout, which layout() returns later, is padded by 16 points on each side.
    outer->setContentsMargins(16, 16, 16, 16);
}

void RebuiltView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // rebuilding_ stops a palette change raised while build() runs from starting another rebuild
    // inside this one.
    if (event->type() == QEvent::PaletteChange && !rebuilding_) {
        rebuild();
    }
}

namespace {

// The controls Tab stops at inside `root`, in the order they were made.
QList<QWidget*> tabStops(QWidget* root) {
    QList<QWidget*> stops;
    // findChildren searches the whole tree, so stops in nested content count. A widget counts when
    // its policy includes Tab focus, it is enabled and it would be visible whenever root is.
    for (QWidget* w : root->findChildren<QWidget*>()) {
        if ((w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisibleTo(root)) {
            stops.push_back(w);
        }
    }
    return stops;
}

} // namespace

KeptFocus keptFocus(QWidget* root) {
    QWidget* focus = QApplication::focusWidget();
    // Empty when nothing has the focus or the focus lies outside root.
    if (focus == nullptr || !root->isAncestorOf(focus)) {
        return {};
    }
    // The index is -1 when the focused widget is not a tab stop, and restoreFocus then gives
    // nothing back.
    return {focus->objectName(), int(tabStops(root).indexOf(focus))};
}

void restoreFocus(QWidget* root, const KeptFocus& kept) {
    if (kept.index < 0) {
        return;
    }
    QList<QWidget*> stops = tabStops(root);
    QWidget* like = nullptr;
    // First choice: the stop at the same index with the same name.
    if (kept.index < stops.size() && stops[kept.index]->objectName() == kept.name) {
        like = stops[kept.index];
    }
    // Otherwise the first stop with that name, wherever it now is.
    for (QWidget* w : stops) {
        if (like == nullptr && w->objectName() == kept.name) {
            like = w;
        }
    }
    if (like == nullptr && !stops.isEmpty()) {
        // Last resort: the stop at the same index, or the last stop when fewer exist now; e.g.
        // index 5 with three stops focuses stops[2].
        like = stops[std::min<qsizetype>(kept.index, stops.size() - 1)];
    }
    if (like != nullptr) {
        like->setFocus(Qt::OtherFocusReason);
    }
}

void RebuiltView::rebuild() {
    rebuilding_ = true;
    // Read before build() hides the old content, which takes the focus away with it.
    const KeptFocus focus = keptFocus(this);
    build();
    // After dropContent() content_ is null, and the width and focus are left as they are.
    if (content_) {
        // Filled in a shown view, the new widgets would show only at the next turn of the event
        // loop, and a layout leaves out what is not shown: a size asked before then would squeeze
        // the texts over each other.
        content_->show();
        const QMargins margins = layout()->contentsMargins();
        // The given width, or more when a row cannot shrink: the content's least width plus the
        // side margins. E.g. with 480 given, content needing 470 and 16+16 margins, the result is
        // 502.
        const int width =
            std::max(width_, content_->minimumSizeHint().width() + margins.left() + margins.right());
        // After widenFreely() the width is not fixed; the strut keeps the least width instead.
        if (fixedWidth_) {
            setFixedWidth(width);
        }
        restoreFocus(this, focus);
    }
    rebuilding_ = false;
}

void RebuiltView::widenFreely() {
    fixedWidth_ = false;
    // The layout's own least width holds, never below the view's width.
    setMinimumSize(0, 0);
    setMaximumWidth(QWIDGETSIZE_MAX);
    const QMargins margins = layout()->contentsMargins();
    // The strut is the given width less the margins, so once the margins are added back the view
    // is never narrower than width_. layout() is treated as a box layout, which addStrut needs.
    static_cast<QBoxLayout*>(layout())->addStrut(width_ - margins.left() - margins.right());
}

QWidget* RebuiltView::freshContent() {
    // The old content goes, and the new, empty one joins the outer layout, where build() fills it.
    QWidget* content = replaceContent(content_);
    layout()->addWidget(content);
    return content;
}

void RebuiltView::dropContent() {
    // The new widget that replaceContent returns is never placed, so it is scheduled for deletion
    // at once and content_ is left null.
    replaceContent(content_)->deleteLater();
    content_ = nullptr;
}

QWidget* replaceContent(QWidget*& content) {
    if (content) {
        // Hiding and unparenting take the old content out of the view at once; deleteLater waits
        // until the event in progress, such as a click, has finished.
        content->hide();
        content->setParent(nullptr);
        content->deleteLater();
    }
    // The new widget has no parent; the caller places it.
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
    reachableByKeyboard(button);
    // Disabled: a pale accent under faded text, never a plain button's grey under white.
    QColor pale = accent;
    pale.setAlphaF(0.3);
    // When pressed, the accent is 120% darker. With the focus, 2 points of padding become a
    // 2-pixel border, so the text does not shift. When disabled, the accent is at 30% alpha under
    // translucent white text, both written as #AARRGGBB.
    button->setStyleSheet(
        QString("QPushButton { background: %1; color: white; border: none; border-radius: 5px;"
                " padding: 3px 10px; } QPushButton:pressed { background: %2; }"
                " QPushButton:disabled { background: %3; color: %4; }"
                " QPushButton:focus { border: 2px solid %5; padding: 1px 8px; }")
            .arg(accent.name(), accent.darker(120).name(), pale.name(QColor::HexArgb),
                 QColor(255, 255, 255, 110).name(QColor::HexArgb),
                 QApplication::palette().color(QPalette::WindowText).name()));
    return button;
}

QPushButton* plainButton(const std::string& text) {
    auto* button = new QPushButton(qtext(text));
    reachableByKeyboard(button);
    return button;
}

} // namespace welmo
