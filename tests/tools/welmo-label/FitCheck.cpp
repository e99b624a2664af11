#include "tests/tools/welmo-label/FitCheck.hpp"

#include "Tovik_Welmo/common/ui/ScreenFit.hpp"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QLayout>
#include <QWidget>

namespace welmo::label {

namespace {

std::string sizeText(QSize size) {
    return std::to_string(size.width()) + "x" + std::to_string(size.height());
}

std::string describe(const QAbstractButton& button) {
    std::string name = button.objectName().isEmpty() ? "" : "#" + button.objectName().toStdString();
    return std::string(button.metaObject()->className()) + name + " \"" + button.text().toStdString() + "\"";
}

// Whether a scroll area between the widget and the root can scroll it into view.
bool scrolledInto(const QWidget* widget, const QWidget& root) {
    for (const QWidget* w = widget->parentWidget(); w && w != &root; w = w->parentWidget()) {
        if (qobject_cast<const QAbstractScrollArea*>(w)) {
            return true;
        }
    }
    return false;
}

void settleLayout(QWidget& root) {
    if (auto* layout = root.layout()) {
        layout->activate();
    }
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
    }
}

} // namespace

std::vector<std::string> unfitParts(QWidget& root) {
    std::vector<std::string> found;
    // A part drawn where its window holds it (a form in its scroll area) is its window's to fit.
    if (!root.isWindow()) {
        return found;
    }
    // The room the application's windows open in: the available area less a window manager's frame.
    const QSize room = roomFor(root);
    settleLayout(root);
    const QSize least = root.minimumSizeHint().expandedTo(root.minimumSize());
    if (least.width() > room.width() || least.height() > room.height()) {
        found.push_back("least size " + sizeText(least) + " is larger than the screen's room " +
                        sizeText(room));
    }
    const QSize was = root.size();
    const QSize most = root.maximumSize();
    // Held to the room, as the application holds a window that may not grow past the screen.
    root.setMaximumSize(most.boundedTo(room).expandedTo(least));
    root.resize(was.boundedTo(room).expandedTo(least));
    settleLayout(root);
    for (auto* button : root.findChildren<QAbstractButton*>()) {
        if (!button->isVisibleTo(&root) || scrolledInto(button, root)) {
            continue;
        }
        const QRect at(button->mapTo(&root, QPoint(0, 0)), button->size());
        if (!root.rect().contains(at)) {
            found.push_back(describe(*button) + " lies outside the window at " + sizeText(root.size()));
        }
    }
    root.setMaximumSize(most);
    root.resize(was);
    settleLayout(root);
    return found;
}

} // namespace welmo::label
