/*
 * Answers Qt's accessibility queries for a pane from the text screen the view builds on demand.
 * The name comes from the shell's title, the value is that screen's text, and the caret is its
 * cursor offset. Character boxes and hit tests map offsets to the widget's rows and cells by its
 * size and the engine's row count. Requests from a reader to select text or move the caret are
 * accepted and do nothing, and the selection always reads as empty at the cursor. install
 * registers the factory, so Qt builds this interface for each HostTerminalView it is asked about.
 */
#include "Tovik_Welmo/terminal/ui/HostTerminalViewAccessible.hpp"

#include "Tovik_Welmo/terminal/model/TerminalAccessibility.hpp"
#include "Tovik_Welmo/terminal/ui/HostTerminalView.hpp"

#include <algorithm>
#include <cmath>

namespace welmo {

namespace {

// Qt calls this with each object's class name. Only a widget whose name matches exactly and that
// casts to HostTerminalView gets the interface; anything else gets null.
QAccessibleInterface* factory(const QString& className, QObject* object) {
    if (className == QLatin1String("welmo::HostTerminalView") && object != nullptr &&
        object->isWidgetType()) {
        if (auto* view = qobject_cast<HostTerminalView*>(object)) {
            return new HostTerminalViewAccessible(view);
        }
    }
    return nullptr;
}

// Engine and model text is UTF-8, which QString::fromStdString decodes.
QString utf16(const std::string& text) {
    return QString::fromStdString(text);
}

} // namespace

HostTerminalViewAccessible::HostTerminalViewAccessible(HostTerminalView* view)
    : QAccessibleWidget(view, QAccessible::EditableText) {}

// The function-local flag makes every call after the first do nothing, so panes created later
// don't register the factory again.
void HostTerminalViewAccessible::install() {
    static bool installed = false;
    if (!installed) {
        installed = true;
        QAccessible::installFactory(factory);
    }
}

// The widget given to the constructor is always a HostTerminalView, so the downcast holds.
HostTerminalView* HostTerminalViewAccessible::view() const {
    return static_cast<HostTerminalView*>(widget());
}

// The same object implements the text interface, so a reader asking for it gets this object cast
// to that base.
void* HostTerminalViewAccessible::interface_cast(QAccessible::InterfaceType type) {
    if (type == QAccessible::TextInterface) {
        return static_cast<QAccessibleTextInterface*>(this);
    }
    return QAccessibleWidget::interface_cast(type);
}

QString HostTerminalViewAccessible::text(QAccessible::Text t) const {
    switch (t) {
    case QAccessible::Name:
        return utf16(TerminalAccessibility::label(view()->hostTitle));
    case QAccessible::Value:
        return utf16(view()->accessibilityText().text);
    case QAccessible::Description:
        return utf16(TerminalAccessibility::roleDescription());
    default:
        return QAccessibleWidget::text(t);
    }
}

QAccessible::State HostTerminalViewAccessible::state() const {
    QAccessible::State s = QAccessibleWidget::state();
    s.multiLine = true;
    s.editable = true;
    s.selectableText = true;
    return s;
}

QStringList HostTerminalViewAccessible::actionNames() const {
    return QAccessibleWidget::actionNames() << QAccessibleActionInterface::showMenuAction();
}

void HostTerminalViewAccessible::doAction(const QString& actionName) {
    if (actionName == QAccessibleActionInterface::showMenuAction()) {
        view()->showMenuAtCursor();
        return;
    }
    QAccessibleWidget::doAction(actionName);
}

// The caret is reported as a zero-length selection: start and end both equal the cursor offset,
// whatever index is asked.
void HostTerminalViewAccessible::selection(int, int* startOffset, int* endOffset) const {
    *startOffset = *endOffset = cursorPosition();
}

int HostTerminalViewAccessible::selectionCount() const {
    return 0;
}

void HostTerminalViewAccessible::addSelection(int, int) {}
void HostTerminalViewAccessible::removeSelection(int) {}
void HostTerminalViewAccessible::setSelection(int, int, int) {}

int HostTerminalViewAccessible::cursorPosition() const {
    return int(view()->accessibilityText().cursor);
}

void HostTerminalViewAccessible::setCursorPosition(int) {}

// The range goes to stringForRange as a start and a length, so text(3, 7) asks for 4 characters
// from offset 3. A range it refuses gives an empty string.
QString HostTerminalViewAccessible::text(int startOffset, int endOffset) const {
    const auto& screen = view()->accessibilityText();
    auto s = screen.stringForRange({startOffset, int64_t(endOffset) - startOffset});
    return s ? utf16(*s) : QString();
}

int HostTerminalViewAccessible::characterCount() const {
    return int(view()->accessibilityText().length());
}

// frameForRange lays out a one-character range in the widget's coordinates from its size and row
// count. The box is then moved to screen coordinates, and its height is rounded up so a fractional
// row height is not cut short.
QRect HostTerminalViewAccessible::characterRect(int offset) const {
    HostTerminalView* v = view();
    auto r = TerminalAccessibility::frameForRange(v->accessibilityText(), {offset, 1}, v->width(),
                                                  v->height(), v->engine().rows());
    QPoint at = v->mapToGlobal(QPoint(int(r.x), int(r.y)));
    return QRect(at, QSize(int(r.width), int(std::ceil(r.height))));
}

// Outside the widget the answer is -1. Inside, the row is taken by its share of the height and the
// column by cell width after the padding. For example, with a height of 480, 24 rows and y = 100,
// the line is 100 * 24 / 480 = 5; with x = 44, padding 4 and cell width 8, the column is 5.
int HostTerminalViewAccessible::offsetAtPoint(const QPoint& point) const {
    HostTerminalView* v = view();
    const auto& screen = v->accessibilityText();
    QPoint local = v->mapFromGlobal(point);
    if (!v->rect().contains(local)) {
        return -1;
    }
    // max(1, …) keeps a zero row count or height from dividing by zero. The clamp keeps the line
    // inside lineStarts.
    int rows = std::max(1, v->engine().rows());
    int64_t line = std::clamp<int64_t>(int64_t(local.y() * rows / std::max(1, v->height())), 0,
                                       int64_t(screen.lineStarts.size()) - 1);
    auto range = screen.rangeForLine(line);
    int64_t column = int64_t((local.x() - HostTerminalView::kPadding) / std::max(1.0, v->cellSize().width()));
    // The column is clamped up to the line's length, so a point past the end of a line gives the
    // offset just after its last character.
    return int(range.location + std::clamp<int64_t>(column, 0, range.length));
}

void HostTerminalViewAccessible::scrollToSubstring(int, int) {}

// Reports a single run over the whole text with no attributes in it.
QString HostTerminalViewAccessible::attributes(int, int* startOffset, int* endOffset) const {
    *startOffset = 0;
    *endOffset = characterCount();
    return {};
}

} // namespace welmo
