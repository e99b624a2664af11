/*
 * Saves the terminal windows' split trees as JSON in the settings and rebuilds them.
 * TerminalLayoutNode is an immutable tree of panes, each a session and profile, and of splits,
 * each a direction, a ratio and two shared children. layoutOf walks the open windows into a
 * TerminalLayout, encode writes it, and TerminalLayoutKeeper::save stores it. load decodes it
 * window by window, logging the windows it skips. rebuild prunes panes whose sessions are gone,
 * caps the counts, opens each window at its saved frame, builds its splits and regroups windows
 * into tabs by group number.
 */
#include "Tovik_Welmo/terminal/model/TerminalLayout.hpp"

#include "Tovik_Welmo/terminal/model/TerminalPane.hpp"
#include "Tovik_Welmo/terminal/model/TerminalWindowSide.hpp"
#include "core/common/Json.hpp"
#include "core/common/Numbers.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>

namespace welmo {

TerminalLayoutNode TerminalLayoutNode::pane(std::string session, std::optional<std::string> profile) {
    TerminalLayoutNode n;
    n.session = std::move(session);
    n.profile = std::move(profile);
    return n;
}

TerminalLayoutNode TerminalLayoutNode::split(bool vertical, double ratio, TerminalLayoutNode first,
                                             TerminalLayoutNode second) {
    TerminalLayoutNode n;
    n.isSplit = true;
    n.vertical = vertical;
    n.ratio = ratio;
    n.first = std::make_shared<const TerminalLayoutNode>(std::move(first));
    n.second = std::make_shared<const TerminalLayoutNode>(std::move(second));
    return n;
}

// Leaves compare session and profile. Splits compare direction, the exact ratio and both subtrees,
// recursively.
bool TerminalLayoutNode::operator==(const TerminalLayoutNode& o) const {
    if (isSplit != o.isSplit) {
        return false;
    }
    if (!isSplit) {
        return session == o.session && profile == o.profile;
    }
    // Compares the pointees when both children are set, otherwise the pointers themselves, so two
    // null children are equal.
    auto same = [](const auto& a, const auto& b) { return a && b ? *a == *b : a == b; };
    return vertical == o.vertical && ratio == o.ratio && same(first, o.first) && same(second, o.second);
}

namespace TerminalLayoutRules {

namespace {

// Shape: {"pane":{"session":…,"profile":…}} for a leaf, with profile only when set, or
// {"split":{"vertical","ratio","first","second"}} for a split.
json::Value nodeValue(const TerminalLayoutNode& n) {
    json::Value inner = json::Value::object();
    json::Value out = json::Value::object();
    if (!n.isSplit) {
        inner["session"] = n.session;
        if (n.profile) {
            inner["profile"] = *n.profile;
        }
        out["pane"] = std::move(inner);
        return out;
    }
    inner["vertical"] = n.vertical;
    inner["ratio"] = n.ratio;
    inner["first"] = nodeValue(*n.first);
    inner["second"] = nodeValue(*n.second);
    out["split"] = std::move(inner);
    return out;
}

// Throws on any shape error, and decode catches it per window. An object with both "pane" and
// "split", or with neither, is refused.
TerminalLayoutNode nodeFrom(const json::Value& v) {
    if (!v.is_object()) {
        json::detail::fail("expected an object");
    }
    bool pane = v.contains("pane");
    bool split = v.contains("split");
    if (pane == split) {
        throw json::DecodeError(kNodeKeys);
    }
    if (pane) {
        const auto& p = v.at("pane");
        if (!p.is_object()) {
            json::detail::fail("expected an object");
        }
        return TerminalLayoutNode::pane(json::required<std::string>(p, "session"),
                                        json::optional<std::string>(p, "profile"));
    }
    const auto& s = v.at("split");
    if (!s.is_object()) {
        json::detail::fail("expected an object");
    }
    auto first = s.find("first");
    auto second = s.find("second");
    if (first == s.end() || second == s.end()) {
        json::detail::fail(first == s.end() ? "missing key first" : "missing key second");
    }
    return TerminalLayoutNode::split(json::required<bool>(s, "vertical"), json::required<double>(s, "ratio"),
                                     nodeFrom(*first), nodeFrom(*second));
}

TerminalLayoutWindow windowFrom(const json::Value& v) {
    if (!v.is_object()) {
        json::detail::fail("expected an object");
    }
    auto root = v.find("root");
    if (root == v.end()) {
        json::detail::fail("missing key root");
    }
    TerminalLayoutWindow w;
    w.frame = json::required<std::string>(v, "frame");
    w.group = json::required<int64_t>(v, "group");
    w.root = nodeFrom(*root);
    return w;
}

// The texts of the elements of the top-level "windows" list, found without building the document:
// for a text nested too deeply to read whole, so that one window's tree costs only that window.
// None when the text is not shaped so.
std::optional<std::vector<std::string_view>> windowTexts(std::string_view text) {
    // Example: for {"windows":[{"a":1}, {"b":2}]} the top-level colon after "windows" and the
    // following "[" open the list at depth 2. Each element starts at its first non-space character
    // and ends at a comma or at the list's closing bracket at depth 2. That gives {"a":1} and
    // {"b":2}.
    std::vector<std::string_view> out;
    size_t depth = 0;
    size_t start = std::string_view::npos;
    std::string_view lastKey;
    std::string_view lastString;
    bool afterColon = false;
    bool inWindows = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '"') {
            size_t begin = i + 1;
            // Strings are skipped whole, with a backslash skipping the next character, so brackets
            // and commas inside them are never counted. An unclosed string gives none.
            for (++i; i < text.size() && text[i] != '"'; ++i) {
                if (text[i] == '\\') {
                    ++i;
                }
            }
            if (i >= text.size()) {
                return std::nullopt;
            }
            lastString = text.substr(begin, i - begin);
            // A string element starts at its opening quote.
            if (inWindows && depth == 2 && start == std::string_view::npos) {
                start = begin - 1;
            }
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            continue;
        }
        if (inWindows && depth == 2 && start == std::string_view::npos && c != ',' && c != ']') {
            start = i;
        }
        // Only keys of the top-level object are watched, and lastKey is the string read just
        // before the colon.
        if (c == ':' && depth == 1) {
            lastKey = lastString;
            afterColon = true;
            continue;
        }
        if (c == '{' || c == '[') {
            if (c == '[' && depth == 1 && afterColon && lastKey == "windows" && out.empty()) {
                inWindows = true;
            }
            ++depth;
        } else if (c == '}' || c == ']') {
            if (depth == 0) {
                return std::nullopt;
            }
            // The close of the windows list ends the scan at once, and text after it is not read.
            if (inWindows && depth == 2) {
                if (start != std::string_view::npos) {
                    out.push_back(text.substr(start, i - start));
                }
                return out;
            }
            --depth;
        } else if (c == ',' && inWindows && depth == 2) {
            // An empty element, as in "[,x]" or "[a,,b]", makes the text unreadable.
            if (start == std::string_view::npos) {
                return std::nullopt;
            }
            out.push_back(text.substr(start, i - start));
            start = std::string_view::npos;
        }
        // afterColon holds from a top-level colon until the value's first bracket or the next
        // comma, so only a "windows" key directly followed by "[" opens the list.
        afterColon = afterColon && depth == 1 && c != ',';
    }
    // A text that ends before the windows list closes gives none.
    return std::nullopt;
}

// A negative width or height counts as zero area.
double area(const TerminalRect& r) {
    return std::max(0.0, r.width) * std::max(0.0, r.height);
}

TerminalRect intersection(const TerminalRect& a, const TerminalRect& b) {
    double x0 = std::max(a.x, b.x);
    double y0 = std::max(a.y, b.y);
    double x1 = std::min(a.x + a.width, b.x + b.width);
    double y1 = std::min(a.y + a.height, b.y + b.height);
    return {x0, y0, std::max(0.0, x1 - x0), std::max(0.0, y1 - y0)};
}

} // namespace

// json::write may throw; any failure gives none, and save then removes the stored layout.
std::optional<std::string> encode(const TerminalLayout& layout) {
    json::Value windows = json::Value::array();
    for (const auto& w : layout.windows) {
        json::Value v = json::Value::object();
        v["frame"] = w.frame;
        v["group"] = w.group;
        v["root"] = nodeValue(w.root);
        windows.push_back(std::move(v));
    }
    json::Value root = json::Value::object();
    root["windows"] = std::move(windows);
    try {
        return json::write(root);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// There are two paths. A text refused only for its depth is split by windowTexts and parsed per
// window, so one window nested too deeply is skipped and the rest are kept. Otherwise the top
// level must be an object holding a "windows" array. On both paths a window that fails windowFrom
// is recorded as "window i: reason", where i is its index in the saved list.
std::optional<Decoded> decode(std::string_view text) {
    auto parsed = json::parseChecked(text);
    if (!parsed.value && parsed.tooDeep) {
        // One window's tree too deep to read: the others are read one by one.
        auto elements = windowTexts(text);
        if (!elements) {
            return std::nullopt;
        }
        Decoded out;
        for (size_t i = 0; i < elements->size(); ++i) {
            auto one = json::parseChecked((*elements)[i]);
            try {
                if (!one.value) {
                    throw json::DecodeError(one.tooDeep ? "nested too deeply" : "not JSON");
                }
                out.layout.windows.push_back(windowFrom(*one.value));
            } catch (const std::exception& e) {
                out.skipped.push_back("window " + std::to_string(i) + ": " + e.what());
            }
        }
        return out;
    }
    auto& v = parsed.value;
    if (!v || !v->is_object()) {
        return std::nullopt;
    }
    auto windows = v->find("windows");
    if (windows == v->end() || !windows->is_array()) {
        return std::nullopt;
    }
    Decoded out;
    for (size_t i = 0; i < windows->size(); ++i) {
        try {
            out.layout.windows.push_back(windowFrom((*windows)[i]));
        } catch (const std::exception& e) {
            out.skipped.push_back("window " + std::to_string(i) + ": " + e.what());
        }
    }
    return out;
}

size_t paneCount(const TerminalLayoutNode& node) {
    return node.isSplit ? paneCount(*node.first) + paneCount(*node.second) : 1;
}

// Example: split(A, split(B, C)) with only A and C live gives split(A, C) with the outer split's
// direction and ratio. With nothing live, the result is none.
std::optional<TerminalLayoutNode> prune(const TerminalLayoutNode& node, const std::set<std::string>& live) {
    if (!node.isSplit) {
        return live.count(node.session) != 0 ? std::optional(node) : std::nullopt;
    }
    auto a = prune(*node.first, live);
    auto b = prune(*node.second, live);
    if (!a) {
        return b;
    }
    if (!b) {
        return a;
    }
    return TerminalLayoutNode::split(node.vertical, node.ratio, std::move(*a), std::move(*b));
}

// Example: x 10, y 20, width 800, height 600 gives "{{10, 20}, {800, 600}}", each number in
// formatShortest's form.
std::string rectText(const TerminalRect& r) {
    auto n = [](double v) { return formatShortest(v); };
    return "{{" + n(r.x) + ", " + n(r.y) + "}, {" + n(r.width) + ", " + n(r.height) + "}}";
}

// Reads the first four numbers wherever they stand and skips any other characters, so rectText's
// output reads back. Missing numbers stay 0. A leading "+" is stepped over because from_chars does
// not take one. An out-of-range or non-finite number becomes 0, and a lone "-" or "." that starts
// no number is skipped.
TerminalRect rectFromText(std::string_view text) {
    double values[4] = {0, 0, 0, 0};
    size_t found = 0;
    size_t i = 0;
    while (i < text.size() && found < 4) {
        char c = text[i];
        bool starts = (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.';
        if (!starts) {
            ++i;
            continue;
        }
        double v = 0;
        const char* begin = text.data() + i + (c == '+' ? 1 : 0);
        auto [end, ec] = std::from_chars(begin, text.data() + text.size(), v);
        if (ec == std::errc::result_out_of_range) {
            v = 0; // a number too large for any screen
        } else if (ec != std::errc() || end == begin) {
            ++i;
            continue;
        }
        values[found++] = std::isfinite(v) ? v : 0;
        i = size_t(end - text.data());
    }
    return {values[0], values[1], values[2], values[3]};
}

// Picks the area the frame overlaps most, or the first area when none overlaps. It shrinks the
// frame to fit that area and then moves it inside. Example: a frame at x 1900, width 800, against
// an area 1920 wide at x 0, overlaps by 20, keeps its size, and x is clamped to 1920 − 800 = 1120.
TerminalRect clampInto(const TerminalRect& frame, const std::vector<TerminalRect>& areas) {
    if (areas.empty()) {
        return frame;
    }
    const TerminalRect* best = &areas.front();
    double most = 0;
    for (const auto& a : areas) {
        double shared = area(intersection(frame, a));
        if (shared > most) {
            most = shared;
            best = &a;
        }
    }
    TerminalRect out = frame;
    out.width = std::min(std::max(frame.width, 0.0), best->width);
    out.height = std::min(std::max(frame.height, 0.0), best->height);
    out.x = std::clamp(frame.x, best->x, best->x + best->width - out.width);
    out.y = std::clamp(frame.y, best->y, best->y + best->height - out.height);
    return out;
}

TerminalRect placeFrame(const TerminalRect& saved, const std::vector<TerminalRect>& areas) {
    TerminalRect wanted = saved;
    // The negated tests also catch NaN. Each size is then raised to at least 760 by 480, so a
    // saved 100×600 becomes 760×600.
    if (!(wanted.width >= 200) || !(wanted.height >= 120)) {
        wanted.width = std::isfinite(wanted.width) ? std::max(wanted.width, 760.0) : 760.0;
        wanted.height = std::isfinite(wanted.height) ? std::max(wanted.height, 480.0) : 480.0;
    }
    TerminalRect out = clampInto(wanted, areas);
    // Without a screen to clamp into, a far place or size still must not wrap around as an integer.
    constexpr double kFar = 1 << 24;
    auto bound = [&](double v, double low) { return std::isfinite(v) ? std::clamp(v, low, kFar) : low; };
    out.x = bound(out.x, -kFar);
    out.y = bound(out.y, -kFar);
    out.width = bound(out.width, 0);
    out.height = bound(out.height, 0);
    return out;
}

// Panes with no session are left out, and a split that loses one side becomes its other side, as
// in prune.
std::optional<TerminalLayoutNode> nodeOf(const TerminalSplitTree::Node* node) {
    if (node == nullptr) {
        return std::nullopt;
    }
    if (node->isLeaf()) {
        if (!node->pane->session) {
            return std::nullopt;
        }
        return TerminalLayoutNode::pane(*node->pane->session, node->pane->profileID);
    }
    auto a = nodeOf(node->first.get());
    auto b = nodeOf(node->second.get());
    if (!a) {
        return b;
    }
    if (!b) {
        return a;
    }
    return TerminalLayoutNode::split(node->vertical, node->ratio, std::move(*a), std::move(*b));
}

bool tabOrderPrecedes(const TerminalWindowSide& a, const TerminalWindowSide& b) {
    auto pa = a.tabPlace();
    auto pb = b.tabPlace();
    // Only two tabs of the same non-null group compare. A window without a tab place precedes
    // nothing.
    return pa && pb && pa->group != nullptr && pa->group == pb->group && pa->index < pb->index;
}

TerminalLayout layoutOf(const std::vector<TerminalWindowSide*>& windows) {
    std::vector<TerminalWindowSide*> list;
    for (TerminalWindowSide* w : windows) {
        if (!w->isHotkey()) {
            list.push_back(w);
        }
    }
    // Tabs of one frame move forward past their neighbours only: windows of other frames keep
    // their places.
    for (size_t i = 1; i < list.size(); ++i) {
        // An insertion sort that moves a window only past an adjacent tab of its own group with a
        // higher index.
        for (size_t j = i; j > 0 && tabOrderPrecedes(*list[j], *list[j - 1]); --j) {
            std::swap(list[j], list[j - 1]);
        }
    }
    TerminalLayout layout;
    // Group numbers count up from 0 in order of first appearance. A window with no tab group is
    // keyed on itself, so it gets a group of its own.
    std::map<const void*, int64_t> groups;
    for (TerminalWindowSide* w : list) {
        auto tree = w->splitTree();
        auto node = tree != nullptr ? nodeOf(tree->root()) : std::nullopt;
        // A window with no session pane is not saved and takes no group number.
        if (!node) {
            continue;
        }
        auto place = w->tabPlace();
        const void* key = place && place->group != nullptr ? place->group : static_cast<const void*>(w);
        auto [it, added] = groups.emplace(key, int64_t(groups.size()));
        (void)added;
        TerminalLayoutWindow saved;
        // A window with no frame is saved as a zero rectangle.
        saved.frame = rectText(w->frameRect().value_or(TerminalRect{}));
        saved.group = it->second;
        saved.root = std::move(*node);
        layout.windows.push_back(std::move(saved));
    }
    return layout;
}

} // namespace TerminalLayoutRules

TerminalLayoutKeeper::TerminalLayoutKeeper(Settings& settings, std::function<void(const std::string&)> log)
    : settings_(settings), log_(std::move(log)) {}

// None when nothing is stored or the text is not a readable layout. Each window that decode
// skipped is logged on a line of its own.
std::optional<TerminalLayout> TerminalLayoutKeeper::load() const {
    auto text = settings_.text(TerminalSettingsKeys::layout);
    if (!text) {
        return std::nullopt;
    }
    auto decoded = TerminalLayoutRules::decode(*text);
    if (!decoded) {
        if (log_) {
            log_("the saved terminal layout cannot be read; no window is brought back");
        }
        return std::nullopt;
    }
    if (log_) {
        for (const auto& why : decoded->skipped) {
            log_("a saved terminal window is left out: " + why);
        }
    }
    return std::move(decoded->layout);
}

bool TerminalLayoutKeeper::hasLayout() {
    auto layout = load();
    return layout && !layout->windows.empty();
}

// Does nothing once the Terminals object is gone. A layout that cannot be written removes the
// stored one rather than leaving it stale.
void TerminalLayoutKeeper::save() {
    auto t = terminals_.lock();
    if (!t) {
        return;
    }
    auto text = TerminalLayoutRules::encode(TerminalLayoutRules::layoutOf(t->controllers()));
    if (text) {
        settings_.setText(TerminalSettingsKeys::layout, *text);
    } else {
        settings_.remove(TerminalSettingsKeys::layout);
    }
}

// Restores only into an empty application; with any window open it does nothing. Windows whose
// sessions have all ended are dropped. A window over kMostWindowPanes is skipped on its own, while
// reaching kMostWindows or kMostPanes stops the rest.
void TerminalLayoutKeeper::rebuild(const std::vector<TermSessionInfo>& sessions) {
    auto t = terminals_.lock();
    if (!t || !t->controllers().empty()) {
        return;
    }
    auto layout = load();
    if (!layout) {
        return;
    }
    std::set<std::string> live;
    for (const auto& s : sessions) {
        live.insert(s.id);
    }
    // The last window rebuilt of each group: the next tab goes after it, so the tabs come back in
    // their saved order.
    std::map<int64_t, TerminalWindowSide*> last;
    size_t windows = 0;
    size_t panesInAll = 0;
    for (const auto& saved : layout->windows) {
        auto root = TerminalLayoutRules::prune(saved.root, live);
        if (!root) {
            continue;
        }
        size_t count = TerminalLayoutRules::paneCount(*root);
        if (count > TerminalLayoutRules::kMostWindowPanes) {
            if (log_) {
                log_("a saved terminal window is left out: it holds " + std::to_string(count) + " panes");
            }
            continue;
        }
        if (windows == TerminalLayoutRules::kMostWindows ||
            panesInAll + count > TerminalLayoutRules::kMostPanes) {
            if (log_) {
                log_("the saved terminal windows after the first " + std::to_string(windows) +
                     " are left out: the layout asks for more than this program opens at once");
            }
            break;
        }
        ++windows;
        panesInAll += count;
        TerminalWindowSide* window = t->openWindow(false);
        if (window == nullptr) {
            continue;
        }
        window->setFrameRect(TerminalLayoutRules::rectFromText(saved.frame));
        // The new window's first pane is the one that build splits to rebuild the saved tree.
        auto panes = window->panes();
        if (panes.empty()) {
            continue;
        }
        build(*root, *panes.front(), *window, *t);
        auto it = last.find(saved.group);
        // A window joins, as a tab, the last window rebuilt with the same group number if that one
        // is still open. The first window of a group stands alone.
        if (it != last.end() && it->second->isOpen()) {
            t->addTab(*it->second, *window);
        }
        last[saved.group] = window;
        t->showWindow(*window);
    }
}

// Recurses down the saved tree: the first subtree goes into the existing pane and the second into
// the pane the split adds, so the tree's shape is rebuilt.
void TerminalLayoutKeeper::build(const TerminalLayoutNode& node, TerminalPane& pane,
                                 TerminalWindowSide& window, Terminals& t) {
    if (!node.isSplit) {
        t.attachSession(pane, node.session, node.profile);
        return;
    }
    TerminalPane* added = window.splitPane(pane, node.vertical, node.ratio);
    if (added == nullptr) {
        // A window that cannot split shows the first side.
        build(*node.first, pane, window, t);
        return;
    }
    build(*node.first, pane, window, t);
    build(*node.second, *added, window, t);
}

} // namespace welmo
