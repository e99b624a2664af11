/*
 * Flattens a layout tree into a list of integers holding what decides its items' sizes and places:
 * margins, spacing, size constraint, box direction, and per item its alignment, stretch and either
 * a widget's hints, limits, size policy and wrapped height, a nested layout's own list, or a plain
 * item's sizes. The item count and a tag before each item (1 widget, 2 layout, 3 other) make a
 * change in an item's kind or number show in the list. steadyRow and steadyStack build the two
 * steady layouts with no margins.
 */
#include "Tovik_Welmo/common/ui/SteadyLayout.hpp"

#include <QBoxLayout>
#include <QLayoutItem>

namespace welmo {

namespace {

void put(std::vector<int>& out, QSize size) {
    out.push_back(size.width());
    out.push_back(size.height());
}

void putWidget(std::vector<int>& out, const QWidget& w) {
    out.push_back(w.isHidden());
    put(out, w.sizeHint());
    put(out, w.minimumSizeHint());
    put(out, w.minimumSize());
    put(out, w.maximumSize());
    const QSizePolicy policy = w.sizePolicy();
    out.push_back(int(policy.horizontalPolicy()));
    out.push_back(int(policy.verticalPolicy()));
    out.push_back(policy.horizontalStretch());
    out.push_back(policy.verticalStretch());
    out.push_back(policy.retainSizeWhenHidden());
    out.push_back(w.hasHeightForWidth());
    if (w.hasHeightForWidth()) {
        // The height it takes at the width it has now: a wrapped text that gained a line.
        out.push_back(w.heightForWidth(w.width()));
    }
}

void putLayout(std::vector<int>& out, const QLayout& layout) {
    const QMargins margins = layout.contentsMargins();
    out.insert(out.end(), {margins.left(), margins.top(), margins.right(), margins.bottom()});
    out.push_back(layout.spacing());
    out.push_back(int(layout.sizeConstraint()));
    out.push_back(layout.isEnabled());
    const auto* box = qobject_cast<const QBoxLayout*>(&layout);
    // -1 stands for a layout that is not a box, apart from every box direction.
    out.push_back(box ? int(box->direction()) : -1);
    out.push_back(layout.count());
    for (int i = 0; i < layout.count(); ++i) {
        QLayoutItem* item = layout.itemAt(i);
        out.push_back(int(item->alignment()));
        // Non-box layouts push 0, so each item has the same entries before its tag.
        out.push_back(box ? box->stretch(i) : 0);
        if (QWidget* w = item->widget()) {
            out.push_back(1);
            putWidget(out, *w);
        } else if (const QLayout* inner = item->layout()) {
            out.push_back(2);
            putLayout(out, *inner);
        } else {
            out.push_back(3);
            put(out, item->sizeHint());
            put(out, item->minimumSize());
            put(out, item->maximumSize());
            out.push_back(int(item->expandingDirections()));
        }
    }
}

} // namespace

std::vector<int> layoutConstraints(const QLayout& layout) {
    std::vector<int> out;
    // Only a capacity guess: a deep tree gives a longer list.
    out.reserve(64);
    putLayout(out, layout);
    return out;
}

SteadyRowLayout* steadyRow(QWidget* owner, int spacing) {
    auto* layout = new SteadyRowLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    // A negative spacing leaves the layout's default spacing in place; steadyStack always sets it.
    if (spacing >= 0) {
        layout->setSpacing(spacing);
    }
    return layout;
}

SteadyStackLayout* steadyStack(QWidget* owner, int spacing) {
    auto* layout = new SteadyStackLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

} // namespace welmo
