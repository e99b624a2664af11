#include "Tovik_Welmo/common/ui/BringForward.hpp"

#include <QApplication>
#include <QWidget>

namespace welmo {

void bringForward(QWidget& window) {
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
    if (window.isMinimized()) {
        window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
    }
    window.show();
    window.raise();
    window.activateWindow();
}

} // namespace welmo
