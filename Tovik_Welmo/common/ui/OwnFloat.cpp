#include "Tovik_Welmo/common/ui/OwnFloat.hpp"

#include <QGuiApplication>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <QWindow>

namespace welmo {

namespace {

void keepOnTop(QWidget& window, bool onTop) {
    Qt::WindowFlags flags = window.windowFlags();
    flags.setFlag(Qt::WindowStaysOnTopHint, onTop);
    if (flags == window.windowFlags()) {
        return;
    }
    // Told to the window as it stands: setting the widget's flags the ordinary way would hide it.
    window.overrideWindowFlags(flags);
    if (QWindow* handle = window.windowHandle()) {
        handle->setFlags(flags);
    }
}

// A popup (the menu panel, a menu) takes the keyboard from whatever window had it, ours or another
// program's, and gives it back when it closes: it says nothing about where the owner is. Were it to
// put the window on top, the window would stay over the program the owner goes back to, since the
// window manager lays a window that leaves the top layer over the others of its layer.
bool passing(const QWindow* focus) {
    return focus != nullptr && (focus->type() == Qt::Popup || focus->type() == Qt::ToolTip);
}

} // namespace

void floatOverOwnWindows(QWidget& window) {
    QWindow* focus = QGuiApplication::focusWindow();
    keepOnTop(window, focus != nullptr && !passing(focus));
    QObject::connect(qGuiApp, &QGuiApplication::focusWindowChanged, &window,
                     [target = QPointer<QWidget>(&window)](QWindow* now) {
                         if (target && !passing(now)) {
                             keepOnTop(*target, now != nullptr);
                         }
                     });
}

} // namespace welmo
