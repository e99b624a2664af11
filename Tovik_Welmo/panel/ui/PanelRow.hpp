#pragma once
// The menu panel's rows: a horizontal line of widgets with no margins.

#include <QHBoxLayout>
#include <QWidget>

namespace welmo {

inline QHBoxLayout* row(QWidget* owner, int spacing = -1) {
    auto* layout = new QHBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    if (spacing >= 0) {
        layout->setSpacing(spacing);
    }
    return layout;
}

} // namespace welmo
