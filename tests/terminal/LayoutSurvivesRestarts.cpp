// The saved window layout: its JSON record (a broken window record costs only that window), the
// pruning of ended sessions, the frame text and its clamping onto a screen, the order and groups
// of tabs at a save, and the rebuild on the sessions the host still has.
#include "Tovik_Welmo/terminal/model/TerminalLayout.hpp"
#include "platform/fake/MemoryUserDefaults.hpp"
#include "tests/terminal/FramedWindowFakes.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace welmo;
using namespace welmo::test_terminal;
using Node = TerminalLayoutNode;
namespace rules = TerminalLayoutRules;

namespace {

// Three saved windows: the first is split beside at 0.3, with S1 (profile P-TOP) against a stacked
// 0.6 split of S2 and S3. The second is S4 alone in group 1. The third is S5, in group 0 with the
// same frame text as the first, so it comes back as a tab of the first window's frame. S2, S3 and
// S4 carry no profile.
TerminalLayout sample() {
    TerminalLayout l;
    l.windows.push_back({"{{10, 20}, {700, 400}}", 0,
                         Node::split(true, 0.3, Node::pane("S1", "P-TOP"),
                                     Node::split(false, 0.6, Node::pane("S2"), Node::pane("S3")))});
    l.windows.push_back({"{{50, 60}, {800, 500}}", 1, Node::pane("S4")});
    l.windows.push_back({"{{10, 20}, {700, 400}}", 0, Node::pane("S5", "P-TOP")});
    return l;
}

// The frame is passed in already quoted and the group raw, so a case can put a non-string in
// either place. For example, group "\"first\"" makes the group a JSON string.
std::string windowText(const std::string& root, const std::string& frame = "\"{{0, 0}, {600, 400}}\"",
                       const std::string& group = "0") {
    return "{\"frame\":" + frame + ",\"group\":" + group + ",\"root\":" + root + "}";
}

// The smallest sound pane: session S1 and no profile key.
const std::string kPane = R"({"pane":{"session":"S1"}})";

} // namespace

TEST(LayoutRecord, ReadsBackWhatItWrites) {
    // The record must come back equal and with no skipped notes. The JSON checks below pin down
    // the written shape, not only the round trip.
    auto text = rules::encode(sample());
    ASSERT_TRUE(text);
    auto back = rules::decode(*text);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->skipped.empty());
    EXPECT_EQ(back->layout, sample());

    // A pane without a profile has no "profile" key; each node holds exactly one case key.
    auto json = nlohmann::json::parse(*text);
    // The path runs root, split, second, split: the stacked split of S2 and S3. Its first pane
    // holds only the session key.
    const auto& stacked = json["windows"][0]["root"]["split"]["second"]["split"];
    EXPECT_EQ(stacked["first"]["pane"], nlohmann::json::parse(R"({"session":"S2"})"));
    EXPECT_EQ(json["windows"][0]["root"]["split"]["first"]["pane"]["profile"], "P-TOP");
    // The ratio stays the JSON number 0.3, not a string or a rounded value.
    EXPECT_EQ(json["windows"][0]["root"]["split"]["ratio"], 0.3);
    EXPECT_EQ(json["windows"][1]["group"], 1);
}

// Each case puts one broken window between two sound ones. Decoding must keep the two sound ones
// in order, leave out one, and write one note that starts with the broken window's index and names
// its fault.
TEST(LayoutRecord, ABrokenWindowRecordIsLeftOutAndTheOthersKept) {
    struct Case {
        std::string broken;
        std::string why;
    };
    // The faults, in order: a node with both pane and split keys, an unknown node key, an empty
    // child object, a split with no ratio, a numeric session, a string group, no frame, no root,
    // and a window that is a string. The first three are reported with the text of
    // rules::kNodeKeys.
    const Case cases[] = {
        {windowText(R"({"pane":{"session":"S9"},"split":{"vertical":true,"ratio":0.5,"first":)" + kPane +
                    ",\"second\":" + kPane + "}}"),
         rules::kNodeKeys},
        {windowText(R"({"tab":{"session":"S9"}})"), rules::kNodeKeys},
        {windowText(R"({"split":{"vertical":true,"ratio":0.5,"first":{},"second":)" + kPane + "}}"),
         rules::kNodeKeys},
        {windowText(R"({"split":{"vertical":true,"first":)" + kPane + ",\"second\":" + kPane + "}}"),
         "ratio"},
        {windowText(R"({"pane":{"session":7}})"), "string"},
        {windowText(kPane, "\"{{0, 0}, {600, 400}}\"", "\"first\""), "integer"},
        {"{\"group\":0,\"root\":" + kPane + "}", "frame"},
        {"{\"frame\":\"{{0, 0}, {1, 1}}\",\"group\":0}", "root"},
        {"\"a window\"", "object"},
    };
    for (const auto& c : cases) {
        // Window 0 is sound (S1), window 1 is the broken case, and window 2 is S2 with profile P,
        // its own frame and group 1.
        std::string text =
            "{\"windows\":[" + windowText(kPane) + "," + c.broken + "," +
            windowText(R"({"pane":{"session":"S2","profile":"P"}})", "\"{{1, 2}, {3, 4}}\"", "1") + "]}";
        auto decoded = rules::decode(text);
        ASSERT_TRUE(decoded) << c.broken;
        ASSERT_EQ(decoded->layout.windows.size(), 2u) << c.broken;
        // The third record now sits at index 1, because the broken one is dropped rather than kept
        // as a gap.
        EXPECT_EQ(decoded->layout.windows[0].root, Node::pane("S1"));
        EXPECT_EQ(decoded->layout.windows[1].root, Node::pane("S2", "P"));
        EXPECT_EQ(decoded->layout.windows[1].frame, "{{1, 2}, {3, 4}}");
        ASSERT_EQ(decoded->skipped.size(), 1u) << c.broken;
        EXPECT_NE(decoded->skipped[0].find(c.why), std::string::npos) << decoded->skipped[0];
        // An rfind from position 0 is a starts-with test: the note names window 1, the broken
        // one's place in the record.
        EXPECT_EQ(decoded->skipped[0].rfind("window 1: ", 0), 0u) << decoded->skipped[0];
    }
}

// Each turn of the loop wraps the tree in two more object levels, the node and its "split" body.
// After 400 turns the nesting is about 800 deep, so the deep window must be dropped on its own
// while its neighbours are still read.
TEST(LayoutRecord, ATreeTooDeepToReadCostsOnlyItsWindow) {
    // Deeper than any JSON reader here takes: on its own it would sink the whole record.
    std::string deep = kPane;
    for (int i = 0; i < 400; ++i) {
        deep = R"({"split":{"vertical":true,"ratio":0.5,"first":)" + deep + ",\"second\":" + kPane + "}}";
    }
    // Brackets, commas and quotes inside texts are not structure.
    const std::string tricky = R"({"pane":{"session":"S\"],[{,2","profile":"P}"}})";
    // A "version" key holds an array with its own "windows" key. Only the top-level "windows"
    // array counts, and extra spaces and newlines around it must not matter.
    std::string text = "{ \"version\" : [1, {\"windows\": []}],\n \"windows\" : [ " + windowText(kPane) +
                       " , " + windowText(deep) + ",\n" + windowText(tricky, "\"{{1, 2}, {3, 4}}\"", "1") +
                       " ] }";
    auto decoded = rules::decode(text);
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->layout.windows.size(), 2u);
    EXPECT_EQ(decoded->layout.windows[0].root, Node::pane("S1"));
    // The JSON escape \" reads back as a plain quote inside the session text.
    EXPECT_EQ(decoded->layout.windows[1].root, Node::pane("S\"],[{,2", "P}"));
    // The group is still read as 1 even though the previous window was skipped.
    EXPECT_EQ(decoded->layout.windows[1].group, 1);
    ASSERT_EQ(decoded->skipped.size(), 1u);
    EXPECT_EQ(decoded->skipped[0].rfind("window 1: ", 0), 0u) << decoded->skipped[0];

    // Too deep and not a layout at all: nothing is read.
    std::string nested(600, '[');
    // This text is 600 nested brackets with no windows key at all, so decoding yields no value,
    // not an empty layout.
    EXPECT_FALSE(rules::decode(nested + std::string(600, ']')));
    // An unterminated windows array yields no value, even though its only window is the deep one
    // that is skipped when the text is complete.
    EXPECT_FALSE(rules::decode("{\"windows\":[" + windowText(deep)));
}

TEST(LayoutRecord, WithoutAWindowListNothingIsRead) {
    // Empty text, text that is not JSON, a top-level array, a missing windows key, and windows as
    // an object or a string all fail. Only an array under "windows" is read.
    for (const char* text : {"", "not json", "[]", "{}", R"({"windows":{}})", R"({"windows":"none"})"}) {
        EXPECT_FALSE(rules::decode(text)) << text;
    }
    // An empty windows array succeeds with no windows. This differs from failure: it is a stored,
    // empty layout.
    auto empty = rules::decode(R"({"windows":[]})");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->layout.windows.empty());
}

// The tree is A beside (B over C). Removing a pane collapses its parent split onto the sibling,
// and the surviving splits keep their own direction and ratio. With A gone, the inner 0.6 split
// becomes the root. With B gone, the outer 0.3 split holds A and C. With no pane live, nothing is
// kept.
TEST(LayoutRecord, EndedSessionsArePrunedAndSplitsCollapse) {
    Node tree =
        Node::split(true, 0.3, Node::pane("A"), Node::split(false, 0.6, Node::pane("B"), Node::pane("C")));
    struct Case {
        std::set<std::string> live;
        std::optional<Node> kept;
    };
    const Case cases[] = {
        {{"A", "B", "C"}, tree},
        {{"B", "C"}, Node::split(false, 0.6, Node::pane("B"), Node::pane("C"))},
        {{"A", "C"}, Node::split(true, 0.3, Node::pane("A"), Node::pane("C"))},
        {{"B"}, Node::pane("B")},
        {{"Z"}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rules::prune(tree, c.live), c.kept) << c.live.size();
    }
}

TEST(LayoutRecord, FrameTextsReadLeniently) {
    // Numbers are written without needless decimals: 700.5 stays, 400 has no ".0".
    EXPECT_EQ(rules::rectText({10, 20, 700.5, 400}), "{{10, 20}, {700.5, 400}}");
    struct Case {
        const char* text;
        TerminalRect rect;
    };
    // Reading is lenient. Spaces are optional, signs are kept, a missing number is 0, text that is
    // not numbers gives all zeros, and an out-of-range value such as 1e999 zeros only its own
    // field.
    const Case cases[] = {
        {"{{10, 20}, {700.5, 400}}", {10, 20, 700.5, 400}},
        {"{{-1280,0},{640,480}}", {-1280, 0, 640, 480}},
        {"{{1.5, 2}, {3}}", {1.5, 2, 3, 0}},
        {"", {0, 0, 0, 0}},
        {"{{x, y}, {w, h}}", {0, 0, 0, 0}},
        {"{{1e999, 5}, {6, 7}}", {0, 5, 6, 7}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rules::rectFromText(c.text), c.rect) << c.text;
    }
}

TEST(LayoutRecord, AFrameOffTheScreensIsBroughtOntoOne) {
    // The first screen spans x 0 to 1280 and y 0 to 800. The second spans x 1280 to 3200 and y 0
    // to 1080.
    const std::vector<TerminalRect> screens = {{0, 0, 1280, 800}, {1280, 0, 1920, 1080}};
    struct Case {
        TerminalRect saved;
        TerminalRect placed;
    };
    // Worked cases: (5000, 3000) touches neither screen, so it lands at the first screen's far
    // corner, 1280-700 = 580 and 800-400 = 400. (1000, 100) is 280 wide on the first screen and
    // 420 on the second, so it moves to x 1280. (3000, 900) is pushed in to 3200-400 = 2800 and
    // 1080-300 = 780. A frame larger than the screen takes the screen's own rect.
    const Case cases[] = {
        {{100, 100, 700, 400}, {100, 100, 700, 400}},   // on the first screen
        {{1400, 200, 700, 400}, {1400, 200, 700, 400}}, // on the second
        {{5000, 3000, 700, 400}, {580, 400, 700, 400}}, // off both: into the first one's far corner
        {{-900, -50, 700, 400}, {0, 0, 700, 400}},      // a screen that is gone, to the left
        {{1000, 100, 700, 400}, {1280, 100, 700, 400}}, // mostly on the second screen
        {{100, 100, 1500, 1000}, {0, 0, 1280, 800}},    // larger than the screen
        {{3000, 900, 400, 300}, {2800, 780, 400, 300}}, // past the second screen's corner
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rules::clampInto(c.saved, screens), c.placed) << rules::rectText(c.saved);
    }
    // With no screens known, the frame is returned as saved.
    EXPECT_EQ(rules::clampInto({5, 6, 7, 8}, {}), (TerminalRect{5, 6, 7, 8}));
}

namespace {

// A keeper on in-memory settings, attached to the client's terminals, so each save can be read
// back from the layout key. The fake window set records frames, tabs and shows.
struct Framed {
    platform::fake::MemoryUserDefaults defaults;
    Settings settings{defaults};
    std::shared_ptr<FramedWindows> windows = std::make_shared<FramedWindows>();
    std::shared_ptr<TerminalLayoutKeeper> keeper = std::make_shared<TerminalLayoutKeeper>(settings);
    ClientFixture client{windows, keeper};

    Framed() { keeper->attach(client.terminals); }

    Terminals& t() { return *client.terminals; }
    // Skipped notes are dropped here. An absent or undecodable record both give nullopt.
    std::optional<TerminalLayout> saved() {
        auto text = settings.text(TerminalSettingsKeys::layout);
        if (!text) {
            return std::nullopt;
        }
        auto d = rules::decode(*text);
        return d ? std::optional(d->layout) : std::nullopt;
    }
    // A window opened and its pane confirmed on the session.
    TreeWindow& open(const std::string& session, TreeWindow* tabOf = nullptr) {
        if (tabOf != nullptr) {
            t().newTab(tabOf);
        } else {
            t().openNewTerminal();
        }
        // The pane gets its session only when the host's "created" message arrives. The window is
        // taken as the last one the fake holds.
        client.link().receive(message("created", session));
        return *windows->windows.back();
    }
    void store(const TerminalLayout& layout) {
        // The test writes the encoded record directly, as if left by an earlier run. encode's
        // optional is assumed to hold a value.
        settings.setText(TerminalSettingsKeys::layout, *rules::encode(layout));
    }
    // The saved layout rebuilt on the host's sessions.
    void restore(const std::vector<std::string>& live) {
        // The order is connect, then restore, then the host's session list. The rebuild happens
        // only when the list arrives, and it is built on the listed sessions.
        ASSERT_TRUE(t().connect());
        t().restore();
        client.link().receive(sessionList(live));
    }
};

// The session ids of every "attach" control the fake link sent, in the order they were sent. The
// second member is always nullopt here.
std::vector<std::pair<std::string, std::optional<std::string>>> attaches(const FakeLink& link) {
    std::vector<std::pair<std::string, std::optional<std::string>>> out;
    for (const auto& m : link.controls()) {
        if (m.op == "attach") {
            out.emplace_back(m.session.value_or(""), std::nullopt);
        }
    }
    return out;
}

} // namespace

TEST(LayoutSave, TabsShareAGroupAndKeepTheirPlaceAmongOtherWindows) {
    Framed f;
    TreeWindow& tab1 = f.open("S1");
    f.open("S2");
    f.open("S3", &tab1);
    auto saved = f.saved();
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->windows.size(), 3u);
    std::vector<std::pair<std::string, int64_t>> order;
    for (const auto& w : saved->windows) {
        order.emplace_back(w.root.session, w.group);
    }
    // S3, a tab of S1's frame, shares S1's group 0, while S2 alone gets group 1. The saved order
    // still follows the window list, so S3 stays after S2 rather than next to S1.
    EXPECT_EQ(order, (std::vector<std::pair<std::string, int64_t>>{{"S1", 0}, {"S2", 1}, {"S3", 0}}));
    EXPECT_EQ(saved->windows[0].frame, "{{10, 20}, {700, 400}}");
}

TEST(LayoutSave, TabsOfOneFrameAreSavedInTheirTabOrder) {
    Framed f;
    TreeWindow& a = f.open("A");
    f.open("B", &a);
    // A new tab goes right after the tab it came from, so the frame's indices read 0, 2, 1.
    f.open("C", &a); // right after A: the frame reads A, C, B
    ASSERT_EQ(f.windows->tabs(), (std::vector<std::vector<size_t>>{{0, 2, 1}}));
    auto saved = f.saved();
    ASSERT_TRUE(saved);
    std::vector<std::string> order;
    for (const auto& w : saved->windows) {
        order.push_back(w.root.session);
        EXPECT_EQ(w.group, 0);
    }
    // The save follows the frame's tab order, A C B, not the order the windows opened.
    EXPECT_EQ(order, (std::vector<std::string>{"A", "C", "B"}));
}

TEST(LayoutSave, PanesWithoutTheirSessionYetAndTheHotkeyWindowAreLeftOut) {
    Framed f;
    TreeWindow& w = f.open("S1");
    // The new split pane has no session until "created" arrives, so the save after layoutChanged
    // holds only S1, with the default profile id filled in.
    TerminalPane* waiting = w.splitPane(w.pane(0), true, 0.3);
    f.t().createSession(*waiting, f.t().profile(std::nullopt), std::nullopt);
    f.t().layoutChanged();
    auto saved = f.saved();
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->windows.size(), 1u);
    EXPECT_EQ(saved->windows[0].root, Node::pane("S1", "P-DEFAULT"));

    // This confirms the waiting pane on S2. The hotkey window that opens next gets S3, yet the
    // record still holds one window: the hotkey window is never saved.
    f.client.link().receive(message("created", "S2"));
    f.t().toggleHotkeyWindow();
    f.client.link().receive(message("created", "S3"));
    saved = f.saved();
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->windows.size(), 1u);
    EXPECT_EQ(saved->windows[0].root,
              Node::split(true, 0.3, Node::pane("S1", "P-DEFAULT"), Node::pane("S2", "P-DEFAULT")));
}

TEST(LayoutRebuild, PanesComeBackOnTheSessionsTheHostStillHas) {
    Framed f;
    TerminalLayout stored = sample();
    // A fourth window whose sessions D1 and D2 both ended. Pruning leaves it nothing, so it opens
    // no window. The listed session "other", which no saved window names, opens nothing either.
    stored.windows.push_back(
        {"{{0, 0}, {300, 200}}", 2, Node::split(true, 0.5, Node::pane("D1"), Node::pane("D2"))});
    f.store(stored);
    f.restore({"S1", "S2", "S4", "S5", "other"});

    ASSERT_EQ(f.windows->windows.size(), 3u);
    TreeWindow& first = f.windows->window(0);
    const auto* root = first.tree.root();
    ASSERT_FALSE(root->isLeaf());
    EXPECT_TRUE(root->vertical);
    EXPECT_DOUBLE_EQ(root->ratio, 0.3);
    EXPECT_EQ(first.pane(0).session, "S1");
    EXPECT_EQ(first.pane(0).profileID, "P-TOP");
    // S3 ended, so its stacked split collapsed onto S2 and the window has two panes.
    EXPECT_EQ(first.pane(1).session, "S2"); // S3 ended: its split collapsed onto S2
    EXPECT_EQ(first.panes().size(), 2u);
    EXPECT_EQ(first.rect, (TerminalRect{10, 20, 700, 400}));
    EXPECT_EQ(f.windows->window(1).pane(0).session, "S4");
    EXPECT_EQ(f.windows->window(2).pane(0).session, "S5");
    // S5 was saved as a tab of the first window's frame.
    EXPECT_EQ(f.windows->tabs(), (std::vector<std::vector<size_t>>{{0, 2}, {1}}));
    for (const auto& w : f.windows->windows) {
        // Each rebuilt window is shown exactly once.
        EXPECT_EQ(w->shows, 1);
    }
    EXPECT_TRUE(f.windows->regular);
    std::vector<std::string> attached;
    for (const auto& [id, profile] : attaches(f.client.link())) {
        attached.push_back(id);
    }
    // Each surviving pane is attached to its session, in window and pane order.
    EXPECT_EQ(attached, (std::vector<std::string>{"S1", "S2", "S4", "S5"}));

    // The stored layout is what was rebuilt.
    TerminalLayout expected;
    expected.windows.push_back(
        {"{{10, 20}, {700, 400}}", 0,
         Node::split(true, 0.3, Node::pane("S1", "P-TOP"), Node::pane("S2", "P-DEFAULT"))});
    expected.windows.push_back({"{{50, 60}, {800, 500}}", 1, Node::pane("S4", "P-DEFAULT")});
    expected.windows.push_back({"{{10, 20}, {700, 400}}", 0, Node::pane("S5", "P-TOP")});
    EXPECT_EQ(f.saved(), expected);
}

TEST(LayoutRebuild, TabsComeBackInTheirSavedOrderRestartAfterRestart) {
    Framed f;
    TerminalLayout stored;
    for (const char* s : {"A", "B", "C", "D"}) {
        stored.windows.push_back({"{{0, 0}, {600, 400}}", 0, Node::pane(s, "P-DEFAULT")});
    }
    f.store(stored);
    // Four tabs in one group come back as one frame in their saved order. The record written
    // afterwards equals the stored one, so restart after restart keeps the order.
    f.restore({"A", "B", "C", "D"});
    EXPECT_EQ(f.windows->tabs(), (std::vector<std::vector<size_t>>{{0, 1, 2, 3}}));
    EXPECT_EQ(f.saved(), stored);
}

TEST(LayoutRebuild, OpenWindowsStayAsTheyAreAndTheRecordIsNotRewritten) {
    Framed f;
    f.store(sample());
    ASSERT_TRUE(f.t().connect());
    f.t().restore();
    // The owner opens a window before the host's list arrives.
    f.t().openNewTerminal();
    // The record is read after the owner's window opened and before the list arrives. When the
    // list arrives, the rebuild is skipped and the text stays unchanged.
    std::string before = *f.settings.text(TerminalSettingsKeys::layout);
    f.client.link().receive(sessionList({"S1", "S2", "S3", "S4", "S5"}));
    EXPECT_EQ(f.windows->windows.size(), 1u);
    EXPECT_EQ(*f.settings.text(TerminalSettingsKeys::layout), before);
}

TEST(LayoutRebuild, WithoutTheHostNoWindowOpensAndAnEmptyLayoutIsStored) {
    Framed f;
    f.store(sample());
    // With no host running, restore opens nothing and overwrites the stored layout with an empty
    // one.
    f.client.hostRuns = false;
    f.t().restore();
    EXPECT_TRUE(f.windows->windows.empty());
    EXPECT_EQ(f.saved(), TerminalLayout{});
}

TEST(LayoutRebuild, SessionsComingAndGoingDuringTheRebuildDoNotSaveHalfALayout) {
    Framed f;
    TerminalLayout stored;
    stored.windows.push_back({"{{0, 0}, {600, 400}}", 0, Node::pane("A")});
    stored.windows.push_back({"{{0, 0}, {600, 400}}", 1, Node::pane("B")});
    f.store(stored);
    std::vector<std::string> seen;
    // Every write to the layout key is recorded, so that a save made part-way through the rebuild
    // would show up.
    auto watch = f.settings.observe([&](const std::string& key) {
        if (key == TerminalSettingsKeys::layout) {
            seen.push_back(*f.settings.text(key));
        }
    });
    f.restore({"A", "B"});
    // One save, at the end, with both windows.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(rules::decode(seen[0])->layout.windows.size(), 2u);
}

TEST(LayoutRebuild, AnOversizedRecordOpensABoundedNumberOfWindowsAndPanes) {
    // A chain of splits with this many panes, every one on the live session.
    auto chain = [](size_t panes) {
        Node n = Node::pane("S1");
        for (size_t i = 1; i < panes; ++i) {
            // New panes go in first, with the chain so far as the second child and the direction
            // alternating, so the tree holds exactly `panes` panes, all on S1.
            n = Node::split(i % 2 == 0, 0.5, Node::pane("S1"), n);
        }
        return n;
    };
    const auto most = rules::kMostWindowPanes;
    struct Case {
        const char* what;
        std::vector<size_t> windows; // panes of each saved window
        std::vector<size_t> opened;  // panes of each rebuilt window
    };
    // Limits: at most kMostWindows windows open. A window over kMostWindowPanes is left out whole
    // while its neighbours open. Exactly kMostWindowPanes is allowed. The total is capped by
    // kMostPanes, so six full windows open floor(kMostPanes / most) of them.
    const Case cases[] = {
        {"thousands of windows", std::vector<size_t>(3000, 1), std::vector<size_t>(rules::kMostWindows, 1)},
        {"a window of too many panes between two", {2, most + 1, 3}, {2, 3}},
        {"a window of the most panes", {most}, {most}},
        {"more panes in all than one rebuild opens", std::vector<size_t>(6, most),
         std::vector<size_t>(rules::kMostPanes / most, most)},
    };
    for (const auto& c : cases) {
        Framed f;
        TerminalLayout stored;
        for (size_t panes : c.windows) {
            // Each window's group is its own index, so every saved window is its own frame.
            stored.windows.push_back({"{{0, 0}, {600, 400}}", int64_t(stored.windows.size()), chain(panes)});
        }
        f.store(stored);
        f.restore({"S1"});
        std::vector<size_t> opened;
        for (const auto& w : f.windows->windows) {
            opened.push_back(w->panes().size());
        }
        EXPECT_EQ(opened, c.opened) << c.what;
    }
}

TEST(LayoutRebuild, TheKeeperSeesWhetherAWindowIsSaved) {
    Framed f;
    // hasLayout is false with no record, an empty layout, or undecodable text. Only a record with
    // windows counts.
    EXPECT_FALSE(f.keeper->hasLayout());
    f.store(TerminalLayout{});
    EXPECT_FALSE(f.keeper->hasLayout());
    f.settings.setText(TerminalSettingsKeys::layout, "{broken");
    EXPECT_FALSE(f.keeper->hasLayout());
    f.store(sample());
    EXPECT_TRUE(f.keeper->hasLayout());
}

TEST(LayoutAtQuit, ARunThatTouchedNoWindowLeavesTheSavedLayout) {
    Framed f;
    f.store(sample());
    // With no window touched in this run, quitting leaves the stored sample untouched.
    f.t().terminating();
    EXPECT_EQ(f.saved(), sample());

    f.open("S9");
    // Once a window opened, quitting saves the current layout, S9 alone, in place of the sample.
    f.t().terminating();
    auto saved = f.saved();
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->windows.size(), 1u);
    EXPECT_EQ(saved->windows[0].root, Node::pane("S9", "P-DEFAULT"));
}
