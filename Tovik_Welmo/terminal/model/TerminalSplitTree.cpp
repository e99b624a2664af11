/*
 * Keeps a binary tree of panes in which a leaf holds a pane and an inner node holds a split
 * direction and the first child's share. Each node owns its children and points back to its
 * parent. Every lookup goes through leaf, a depth-first search that split, remove, contains and
 * splitAbove use to find a pane. split and remove rewrite the tree in place and keep the parent
 * links in step. layout turns the tree into one rectangle per pane, and nearestInDirection picks
 * among such rectangles without using the tree.
 */
#include "Tovik_Welmo/terminal/model/TerminalSplitTree.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

namespace welmo {

namespace {

// The caller decides which unique_ptr owns the new leaf; parent is only a back pointer and owns
// nothing.
std::unique_ptr<TerminalSplitTree::Node> leafNode(TerminalPane* pane, TerminalSplitTree::Node* parent) {
    auto node = std::make_unique<TerminalSplitTree::Node>();
    node->pane = pane;
    node->parent = parent;
    return node;
}

} // namespace

TerminalSplitTree::TerminalSplitTree(TerminalPane* first) : root_(leafNode(first, nullptr)) {}

// Panes come out in the order of the recursive walk, with the first subtree before the second. A
// null root, left after the last remove, gives an empty list.
std::vector<TerminalPane*> TerminalSplitTree::panes() const {
    std::vector<TerminalPane*> out;
    std::function<void(const Node*)> walk = [&](const Node* n) {
        if (n == nullptr) {
            return;
        }
        if (n->isLeaf()) {
            out.push_back(n->pane);
            return;
        }
        walk(n->first.get());
        walk(n->second.get());
    };
    walk(root_.get());
    return out;
}

// Matches the exact pointer and searches the whole first subtree before the second. A null pane,
// or a pane not in the tree, gives null. The cost grows with the number of nodes.
TerminalSplitTree::Node* TerminalSplitTree::leaf(const TerminalPane* pane) const {
    if (pane == nullptr) {
        return nullptr;
    }
    std::function<Node*(Node*)> find = [&](Node* n) -> Node* {
        if (n == nullptr) {
            return nullptr;
        }
        if (n->isLeaf()) {
            return n->pane == pane ? n : nullptr;
        }
        if (Node* f = find(n->first.get())) {
            return f;
        }
        return find(n->second.get());
    };
    return find(root_.get());
}

bool TerminalSplitTree::split(TerminalPane* pane, bool vertical, TerminalPane* added) {
    Node* node = leaf(pane);
    // Refusing an added pane that is already present keeps each pane in at most one leaf, which
    // the first-match search relies on.
    if (node == nullptr || added == nullptr || contains(added)) {
        return false;
    }
    // The leaf becomes the split node in place, so its parent keeps it on the same side.
    node->pane = nullptr;
    node->vertical = vertical;
    node->ratio = 0.5;
    // The old pane goes first, so it keeps the left or upper part. Both new leaves point back to
    // the node that used to be its leaf.
    node->first = leafNode(pane, node);
    node->second = leafNode(added, node);
    return true;
}

// The sibling subtree moves up into the parent split's slot. Assigning it there destroys the
// parent, and with it the removed leaf that the parent owned.
bool TerminalSplitTree::remove(TerminalPane* pane) {
    Node* node = leaf(pane);
    if (node == nullptr) {
        return false;
    }
    Node* parent = node->parent;
    if (parent == nullptr) {
        root_.reset();
        return true;
    }
    std::unique_ptr<Node> survivor =
        parent->first.get() == node ? std::move(parent->second) : std::move(parent->first);
    Node* grand = parent->parent;
    // The back pointer has to skip the parent, because that parent is destroyed by the assignment
    // below.
    survivor->parent = grand;
    if (grand == nullptr) {
        root_ = std::move(survivor);
    } else if (grand->first.get() == parent) {
        grand->first = std::move(survivor);
    } else {
        grand->second = std::move(survivor);
    }
    return true;
}

void TerminalSplitTree::setRatio(const Node* node, double ratio) {
    // Leaves, NaN and infinite values are ignored. Other values are clamped, so 1.7 becomes 1.0.
    if (node == nullptr || node->isLeaf() || !std::isfinite(ratio)) {
        return;
    }
    const_cast<Node*>(node)->ratio = std::clamp(ratio, 0.0, 1.0);
}

const TerminalSplitTree::Node* TerminalSplitTree::splitAbove(const TerminalPane* pane) const {
    const Node* node = leaf(pane);
    return node != nullptr ? node->parent : nullptr;
}

// Each split first takes the divider out of its room. The first child gets the rounded share and
// the second gets the rest, so the two parts and the divider fill the parent exactly.
std::vector<std::pair<TerminalPane*, TerminalRect>> TerminalSplitTree::layout(const TerminalRect& bounds,
                                                                              double divider) const {
    std::vector<std::pair<TerminalPane*, TerminalRect>> out;
    std::function<void(const Node*, TerminalRect)> place = [&](const Node* n, TerminalRect r) {
        if (n == nullptr) {
            return;
        }
        if (n->isLeaf()) {
            out.emplace_back(n->pane, r);
            return;
        }
        TerminalRect a = r;
        TerminalRect b = r;
        if (n->vertical) {
            // Example: width 101, divider 1 and ratio 0.5 give room 100, a first width of 50, a
            // second x of x + 51 and a second width of 50. With ratio 0.333 the widths become 33
            // and 67. A rectangle narrower than the divider gives both children width 0.
            double room = std::max(0.0, r.width - divider);
            a.width = std::round(room * n->ratio);
            b.x = r.x + a.width + divider;
            b.width = room - a.width;
        } else {
            double room = std::max(0.0, r.height - divider);
            a.height = std::round(room * n->ratio);
            b.y = r.y + a.height + divider;
            b.height = room - a.height;
        }
        place(n->first.get(), a);
        place(n->second.get(), b);
    };
    place(root_.get(), bounds);
    return out;
}

std::optional<size_t> nearestInDirection(const TerminalRect& current,
                                         const std::vector<TerminalRect>& candidates,
                                         TerminalDirection direction) {
    // The direction as a vector with y growing upwards.
    double dx = 0;
    double dy = 0;
    switch (direction) {
    case TerminalDirection::left:
        dx = -1;
        break;
    case TerminalDirection::right:
        dx = 1;
        break;
    case TerminalDirection::up:
        dy = 1;
        break;
    case TerminalDirection::down:
        dy = -1;
        break;
    }
    const double inf = std::numeric_limits<double>::infinity();
    std::optional<size_t> best;
    double bestScore = inf;
    for (size_t i = 0; i < candidates.size(); ++i) {
        double ddx = candidates[i].centerX() - current.centerX();
        double ddy = current.centerY() - candidates[i].centerY(); // upwards
        // along is the signed distance ahead, and across is the absolute distance sideways.
        // Exactly one of dx and dy is non-zero, so one term of across is always zero.
        double along = dx * ddx + dy * ddy;
        double across = std::abs(dy * ddx) + std::abs(dx * ddy);
        // A candidate not more than one point ahead scores infinity and is never chosen. Example,
        // going right from the centre (50, 50): a centre at (150, 60) scores 100 + 2 × 10 = 120
        // and beats one at (120, 100), which scores 70 + 2 × 50 = 170.
        double score = along > 1.0 ? along + 2 * across : inf;
        // The strict comparison keeps the first of several equal scores.
        if (score < bestScore) {
            bestScore = score;
            best = i;
        }
    }
    return best;
}

} // namespace welmo
