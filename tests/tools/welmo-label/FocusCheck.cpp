#include "tests/tools/welmo-label/FocusCheck.hpp"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLineEdit>
#include <QScrollBar>
#include <QSet>
#include <QTabBar>
#include <QWidget>

namespace welmo::label {

namespace {

bool isControl(QWidget* w) {
    if (qobject_cast<QScrollBar*>(w) != nullptr) {
        return false; // the scroll area's, moved by the keys of the list it scrolls
    }
    // The parts of a compound control (a spin box's field, a tab bar's arrows, a field's clear
    // button) go with it.
    QWidget* parent = w->parentWidget();
    if (parent != nullptr && (qobject_cast<QAbstractSpinBox*>(parent) || qobject_cast<QComboBox*>(parent) ||
                              qobject_cast<QTabBar*>(parent) || qobject_cast<QLineEdit*>(parent))) {
        return false;
    }
    return qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w) ||
           qobject_cast<QAbstractSpinBox*>(w) || qobject_cast<QAbstractItemView*>(w) ||
           qobject_cast<QAbstractSlider*>(w);
}

std::string describe(const QWidget& w) {
    std::string out = w.metaObject()->className();
    if (!w.objectName().isEmpty()) {
        out += "#" + w.objectName().toStdString();
    }
    if (const auto* button = qobject_cast<const QAbstractButton*>(&w); button && !button->text().isEmpty()) {
        out += " \"" + button->text().toStdString() + "\"";
    } else if (!w.accessibleName().isEmpty()) {
        out += " \"" + w.accessibleName().toStdString() + "\"";
    } else if (!w.toolTip().isEmpty()) {
        out += " \"" + w.toolTip().left(40).toStdString() + "\"";
    }
    return out;
}

} // namespace

std::vector<std::string> unreachableControls(QWidget& root) {
    auto stops = [&root](QWidget* w) {
        return w->window() == root.window() && (w == &root || root.isAncestorOf(w)) &&
               (w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisibleTo(&root);
    };
    // The Tab order as Qt follows it: from a control round its focus chain, keeping the stops of
    // the same window. A window with a parent (a sheet, a question) may sit in its parent's chain
    // while its own controls make a chain of their own, so the walk starts at a control.
    QWidget* start = &root;
    for (QWidget* w : root.findChildren<QWidget*>()) {
        if (isControl(w) && stops(w)) {
            start = w;
            break;
        }
    }
    QSet<QWidget*> onTheWay;
    QWidget* w = start;
    for (int steps = 0; w != nullptr && steps < 10000; ++steps) {
        if (stops(w)) {
            onTheWay.insert(w);
        }
        w = w->nextInFocusChain();
        if (w == start) {
            break;
        }
    }
    std::vector<std::string> found;
    for (QWidget* control : root.findChildren<QWidget*>()) {
        // A window of its own inside (an open question) is checked as the window it is.
        if (!isControl(control) || !control->isEnabled() || !control->isVisibleTo(&root) ||
            control->window() != root.window()) {
            continue;
        }
        QWidget* taker = control->focusProxy() != nullptr ? control->focusProxy() : control;
        if (!(taker->focusPolicy() & Qt::TabFocus)) {
            found.push_back(describe(*control) + ": Tab never stops at it (its focus policy)");
        } else if (!onTheWay.contains(taker)) {
            found.push_back(describe(*control) + ": not on the window's Tab order");
        }
    }
    return found;
}

} // namespace welmo::label
