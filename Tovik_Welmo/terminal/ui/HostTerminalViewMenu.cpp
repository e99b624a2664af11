/*
 * Opens the pane's scheme menu at the event's position, deleted once closed; the event is ignored
 * instead when no scheme actions exist or a mouse click goes to a mouse-tracking program and Shift
 * is not held.
 */
#include "Tovik_Welmo/schemes/ui/TerminalSchemes.hpp"
#include "Tovik_Welmo/terminal/ui/HostTerminalView.hpp"

#include <QContextMenuEvent>
#include <QMenu>

namespace welmo {

void HostTerminalView::contextMenuEvent(QContextMenuEvent* event) {
    const SchemeMenuActions* actions = SchemeMenuActions::shared();
    bool reported = event->reason() == QContextMenuEvent::Mouse &&
                    engine_->modes().mouseTracking != term::MouseTracking::Off &&
                    !(event->modifiers() & Qt::ShiftModifier);
    if (actions == nullptr || reported) {
        event->ignore();
        return;
    }
    QMenu* menu = paneContextMenu(*this, *actions, this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
    event->accept();
}

} // namespace welmo
