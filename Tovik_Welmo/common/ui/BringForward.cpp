#include "Tovik_Welmo/common/ui/BringForward.hpp"

#include <QApplication>
#include <QWidget>

namespace welmo {

void bringForward(QWidget& window, QWidget* field) {
    // Qt takes no activation while a popup is open, and the popup keeps its grab of the keyboard:
    // the window manager would call the window active while every key went to the popup.
    while (QWidget* popup = QApplication::activePopupWidget()) {
        popup->close();
        if (QApplication::activePopupWidget() == popup) {
            popup->hide();
        }
        if (QApplication::activePopupWidget() == popup) {
            break;
        }
    }
    // Closed or never shown, it opens anew: at its field, whatever had the keys when it closed.
    const bool opening = !window.isVisible();
    if (window.isMinimized()) {
        window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
    }
    window.show();
    window.raise();
    // Where the window keeps its keys for when it becomes active, or, already active, where they go
    // now: either way the field has them, whether the window manager answers before or after. An
    // open window the owner left the keys in somewhere keeps them there.
    QWidget* own = window.focusWidget();
    if (field != nullptr && window.isAncestorOf(field) && (opening || own == nullptr || !own->isVisible())) {
        field->setFocus(Qt::ActiveWindowFocusReason);
    }
    window.activateWindow();
}

} // namespace welmo
