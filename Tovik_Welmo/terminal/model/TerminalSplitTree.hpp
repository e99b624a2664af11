#pragma once
// The panes of one terminal window as a tree: a pane is a leaf, an inner node splits its place in
// two, side by side (vertical divider) or stacked. Splitting a pane puts a split node in its very
// place (same parent, same side) holding the pane first and the new pane second; removing a pane
// lets its sibling take the split's whole place. The window's widgets are built from this tree.

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

namespace welmo {

class TerminalPane;

// A rectangle in window coordinates, y growing downwards.
struct TerminalRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    double centerX() const { return x + width / 2; }
    double centerY() const { return y + height / 2; }
    bool operator==(const TerminalRect&) const = default;
};

class TerminalSplitTree {
  public:
    struct Node {
        TerminalPane* pane = nullptr; // set on a leaf only
        bool vertical = false;        // side by side; false: stacked
        double ratio = 0.5;           // the first child's share of the place
        std::unique_ptr<Node> first;
        std::unique_ptr<Node> second;
        Node* parent = nullptr;

        bool isLeaf() const { return pane != nullptr; }
    };

    explicit TerminalSplitTree(TerminalPane* first);

    const Node* root() const { return root_.get(); }
    bool empty() const { return root_ == nullptr; }
    // Depth first, first child before second: the order every pane list of a window follows.
    std::vector<TerminalPane*> panes() const;
    bool contains(const TerminalPane* pane) const { return leaf(pane) != nullptr; }

    // False when the pane is not in the tree or the new one already is.
    bool split(TerminalPane* pane, bool vertical, TerminalPane* added);
    // False when the pane is not in the tree. Removing the last pane leaves the tree empty.
    bool remove(TerminalPane* pane);
    // The share of the first child of a split node, kept between 0 and 1.
    void setRatio(const Node* node, double ratio);
    // The split node right above the pane; none for a pane alone or not in the tree.
    const Node* splitAbove(const TerminalPane* pane) const;

    // Each pane's place inside `bounds`, dividers `divider` wide, in pane order.
    std::vector<std::pair<TerminalPane*, TerminalRect>> layout(const TerminalRect& bounds,
                                                               double divider) const;

  private:
    Node* leaf(const TerminalPane* pane) const;

    std::unique_ptr<Node> root_;
};

enum class TerminalDirection { left, right, up, down };

// The candidate nearest to `current` in the direction: its centre must lie more than one point
// ahead, and the score is the distance ahead plus twice the distance across; the first of equal
// scores wins. None when no candidate lies that way.
std::optional<size_t> nearestInDirection(const TerminalRect& current,
                                         const std::vector<TerminalRect>& candidates,
                                         TerminalDirection direction);

} // namespace welmo
