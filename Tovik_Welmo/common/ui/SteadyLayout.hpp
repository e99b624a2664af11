#pragma once
// Box layouts that are laid out again only when something in them can move. A label whose text
// changes asks its layout to be laid out again, and that request climbs to the window, whose every
// layout then runs (and measures every wrapped text) although a figure of the same width moved
// nothing. These layouts keep what their items asked for when they were last laid out and let such
// a request go while it is all the same; the label then only repaints itself.

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QWidget>
#include <vector>

namespace welmo {

// What a layout arranges its items by: its margins, spacing and direction, and for each item its
// sizes, policies, stretch and alignment (a wrapped item's height at its width), the layouts
// inside it taken in. Equal constraints give an equal arrangement.
std::vector<int> layoutConstraints(const QLayout& layout);

template <class Box> class Steady final : public Box {
  public:
    using Box::Box;

    void invalidate() override {
        if (laidOut_ && layoutConstraints(*this) == constraints_) {
            ++kept_;
            return;
        }
        laidOut_ = false;
        Box::invalidate();
    }
    void setGeometry(const QRect& rect) override {
        Box::setGeometry(rect);
        constraints_ = layoutConstraints(*this);
        laidOut_ = true;
    }
    // How many requests to lay it out again it let go, nothing in it having changed.
    int kept() const { return kept_; }

  private:
    std::vector<int> constraints_;
    bool laidOut_ = false;
    int kept_ = 0;
};

using SteadyRowLayout = Steady<QHBoxLayout>;
using SteadyStackLayout = Steady<QVBoxLayout>;

// A steady row or stack with no margins; a spacing below 0 keeps the style's.
SteadyRowLayout* steadyRow(QWidget* owner, int spacing = -1);
SteadyStackLayout* steadyStack(QWidget* owner, int spacing);

} // namespace welmo
