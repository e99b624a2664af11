// The pane tree of a window: where a split puts the new pane, what a removal leaves, the places of
// the panes, and which pane a move of the focus in a direction reaches.
#include "Tovik_Welmo/terminal/model/TerminalSplitTree.hpp"
#include "tests/terminal/TerminalFakes.hpp"

#include <gtest/gtest.h>

using namespace welmo;
using namespace welmo::test_terminal;

namespace {

struct Panes {
    FakePane a, b, c, d;
};

} // namespace

TEST(SplitTree, ANewPaneTakesItsNeighboursPlaceSecondAndARemovalLetsTheSiblingFillIt) {
    Panes p;
    TerminalSplitTree tree(&p.a);
    EXPECT_EQ(tree.panes(), (std::vector<TerminalPane*>{&p.a}));
    ASSERT_TRUE(tree.split(&p.a, true, &p.b));
    ASSERT_FALSE(tree.root()->isLeaf());
    EXPECT_TRUE(tree.root()->vertical);
    EXPECT_EQ(tree.root()->ratio, 0.5);
    EXPECT_EQ(tree.panes(), (std::vector<TerminalPane*>{&p.a, &p.b}));

    // The second child split in place: the new split stays second, the new pane after it.
    ASSERT_TRUE(tree.split(&p.b, false, &p.c));
    EXPECT_EQ(tree.panes(), (std::vector<TerminalPane*>{&p.a, &p.b, &p.c}));
    EXPECT_TRUE(tree.root()->first->isLeaf());
    EXPECT_FALSE(tree.root()->second->isLeaf());
    EXPECT_FALSE(tree.root()->second->vertical);

    // Neither an unknown pane nor a pane already in the tree.
    EXPECT_FALSE(tree.split(&p.d, true, &p.a));
    EXPECT_FALSE(tree.split(&p.a, true, &p.c));

    tree.setRatio(tree.root(), 0.3);
    ASSERT_TRUE(tree.remove(&p.b));
    EXPECT_EQ(tree.panes(), (std::vector<TerminalPane*>{&p.a, &p.c}));
    // The survivor took the whole place of the split it was in; the outer split keeps its divider.
    EXPECT_TRUE(tree.root()->second->isLeaf());
    EXPECT_EQ(tree.root()->ratio, 0.3);
    EXPECT_EQ(tree.root()->second->parent, tree.root());

    ASSERT_TRUE(tree.remove(&p.a));
    EXPECT_TRUE(tree.root()->isLeaf());
    EXPECT_EQ(tree.root()->parent, nullptr);
    EXPECT_FALSE(tree.remove(&p.a));
    ASSERT_TRUE(tree.remove(&p.c));
    EXPECT_TRUE(tree.empty());
    EXPECT_TRUE(tree.panes().empty());
}

TEST(SplitTree, ASplitGoesHalfAndHalfWithTheDividerBetween) {
    Panes p;
    TerminalSplitTree tree(&p.a);
    tree.split(&p.a, true, &p.b);
    tree.split(&p.b, false, &p.c);
    auto places = tree.layout({0, 0, 762, 482}, 2);
    ASSERT_EQ(places.size(), 3u);
    EXPECT_EQ(places[0].second, (TerminalRect{0, 0, 380, 482}));
    EXPECT_EQ(places[1].second, (TerminalRect{382, 0, 380, 240}));
    EXPECT_EQ(places[2].second, (TerminalRect{382, 242, 380, 240}));
}

TEST(FocusByDirection, TheNearestPaneAheadWinsAndTiesGoToTheEarlier) {
    using D = TerminalDirection;
    const TerminalRect left{0, 0, 100, 100};
    const TerminalRect right{100, 0, 100, 100};
    const TerminalRect top{0, 0, 100, 50};
    const TerminalRect middle{0, 50, 100, 50};
    const TerminalRect bottom{0, 100, 100, 50};
    struct Case {
        const char* name;
        TerminalRect current;
        std::vector<TerminalRect> candidates;
        D direction;
        std::optional<size_t> chosen;
    };
    const Case cases[] = {
        {"left of B is A", right, {left}, D::left, 0},
        {"nothing to the right", right, {left}, D::right, std::nullopt},
        {"up from the bottom of a stack is the middle", bottom, {top, middle}, D::up, 1},
        {"down from the top is the middle", top, {middle, bottom}, D::down, 0},
        {"equal scores: the earlier", {50, 100, 100, 100}, {{0, 0, 100, 100}, {100, 0, 100, 100}}, D::up, 0},
        {"a centre less than a point ahead is not ahead",
         {0, 0, 100, 100},
         {{0.5, 50, 100, 100}},
         D::right,
         std::nullopt},
        {"straight ahead beats nearer but across",
         {0, 0, 100, 100},
         {{150, 300, 100, 100}, {300, 0, 100, 100}},
         D::right,
         1},
        {"no candidates", left, {}, D::left, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(nearestInDirection(c.current, c.candidates, c.direction), c.chosen) << c.name;
    }
}
