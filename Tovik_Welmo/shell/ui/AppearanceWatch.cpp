/*
 * Tracks whether the application palette's window colour is dark, and runs a callback only when
 * that flips. The constructor records the starting state and filters the application's events.
 * Each application palette change recomputes the state and compares it with the recorded one.
 */
#include "Tovik_Welmo/shell/ui/AppearanceWatch.hpp"

#include <QApplication>
#include <QEvent>
#include <QPalette>

namespace welmo {

bool AppearanceWatch::isDark() {
    // Lightness runs from 0 to 255: a window colour of 127 counts as dark, 128 as light.
    return QApplication::palette().color(QPalette::Window).lightness() < 128;
}

AppearanceWatch::AppearanceWatch(std::function<void()> changed, QObject* parent)
    : QObject(parent), changed_(std::move(changed)), dark_(isDark()) {
    if (QCoreApplication::instance() != nullptr) {
        QCoreApplication::instance()->installEventFilter(this);
    }
}

AppearanceWatch::~AppearanceWatch() {
    if (QCoreApplication::instance() != nullptr) {
        QCoreApplication::instance()->removeEventFilter(this);
    }
}

bool AppearanceWatch::eventFilter(QObject* watched, QEvent* event) {
    // A filter on the application sees every object's events; the palette change is told to the
    // application itself once.
    if (watched == QCoreApplication::instance() && event->type() == QEvent::ApplicationPaletteChange) {
        bool dark = isDark();
        if (dark != dark_) {
            dark_ = dark;
            if (changed_) {
                changed_();
            }
        }
    }
    // Returning false lets every event reach its target unchanged.
    return false;
}

} // namespace welmo
