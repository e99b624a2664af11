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

} // namespace

void floatOverOwnWindows(QWidget& window) {
    keepOnTop(window, QGuiApplication::applicationState() == Qt::ApplicationActive);
    QObject::connect(qGuiApp, &QGuiApplication::applicationStateChanged, &window,
                     [target = QPointer<QWidget>(&window)](Qt::ApplicationState state) {
                         if (target) {
                             keepOnTop(*target, state == Qt::ApplicationActive);
                         }
                     });
}

} // namespace welmo
