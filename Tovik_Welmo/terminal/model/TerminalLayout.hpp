#pragma once
// The arrangement of the open terminal windows that outlives the application: each window's place
// on the screen, which windows are tabs of one frame, and each window's tree of split panes with
// the session and profile of every pane. It is kept as JSON under "terminalLayout" and rebuilt on
// the sessions the host still has when the application starts again.

#include "Tovik_Welmo/shell/model/Settings.hpp"
#include "Tovik_Welmo/terminal/model/TerminalSplitTree.hpp"
#include "Tovik_Welmo/terminal/model/Terminals.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace welmo {

class TerminalWindowSide;

namespace TerminalSettingsKeys {
inline constexpr const char* layout = "terminalLayout";
} // namespace TerminalSettingsKeys

// A pane (a session and its profile, none for the default one), or a split of two nodes: side by
// side (`vertical`, first on the left) or stacked (first on top), `ratio` the first one's share.
struct TerminalLayoutNode {
    bool isSplit = false;
    std::string session;
    std::optional<std::string> profile;
    bool vertical = false;
    double ratio = 0.5;
    std::shared_ptr<const TerminalLayoutNode> first;
    std::shared_ptr<const TerminalLayoutNode> second;

    static TerminalLayoutNode pane(std::string session, std::optional<std::string> profile = std::nullopt);
    static TerminalLayoutNode split(bool vertical, double ratio, TerminalLayoutNode first,
                                    TerminalLayoutNode second);
    bool operator==(const TerminalLayoutNode& other) const;
};

struct TerminalLayoutWindow {
    // The frame's place as "{{x, y}, {width, height}}", in screen coordinates from the top left.
    std::string frame;
    // Windows with the same number are tabs of one frame; numbered 0, 1, 2 … in order of appearance.
    int64_t group = 0;
    TerminalLayoutNode root;
    bool operator==(const TerminalLayoutWindow&) const = default;
};

struct TerminalLayout {
    std::vector<TerminalLayoutWindow> windows;
    bool operator==(const TerminalLayout&) const = default;
};

namespace TerminalLayoutRules {

// The stored JSON; none when a number cannot be written.
std::optional<std::string> encode(const TerminalLayout& layout);

struct Decoded {
    TerminalLayout layout;
    // Why each window record that could not be read was left out, in order.
    std::vector<std::string> skipped;
};
// None when the text is not JSON or has no "windows" list. A window record that cannot be read (a
// missing or mistyped key, a node with none or both of "pane" and "split", a tree nested deeper
// than any JSON reader here takes) is left out and the others are kept.
std::optional<Decoded> decode(std::string_view text);

// What one rebuild brings back at most: a window of more panes than this program lets the owner
// make is not a record it wrote, and a record of thousands of windows must not freeze the desktop.
inline constexpr size_t kMostWindowPanes = 64;
inline constexpr size_t kMostWindows = 100;
inline constexpr size_t kMostPanes = 256;
size_t paneCount(const TerminalLayoutNode& node);
// The message for a node that holds none or both of "pane" and "split".
inline constexpr const char* kNodeKeys = "Invalid number of keys found, expected one.";

// The node without the panes whose session is not in `live`; a split with one side left becomes
// that side. None when no pane is left.
std::optional<TerminalLayoutNode> prune(const TerminalLayoutNode& node, const std::set<std::string>& live);

std::string rectText(const TerminalRect& rect);
// Reads the numbers in order (x, y, width, height); a missing or unreadable one reads as 0.
TerminalRect rectFromText(std::string_view text);
// The frame moved, and shrunk where it is larger, into the area it overlaps most (the first area
// when it overlaps none). The frame itself without areas.
TerminalRect clampInto(const TerminalRect& frame, const std::vector<TerminalRect>& areas);
// Where a restored frame goes on these screens' areas: a size no one would choose (under 200 by
// 120) grows to the default 760 by 480 in the same place, then the frame is clamped into the area
// it overlaps most. Every number of the result fits a window system's integers, screens or none.
TerminalRect placeFrame(const TerminalRect& saved, const std::vector<TerminalRect>& areas);

// The node of a window's pane tree: panes still waiting for their session are left out (a split
// with one side left is that side); none when no pane has a session.
std::optional<TerminalLayoutNode> nodeOf(const TerminalSplitTree::Node* node);
// Whether a stands before b among the tabs of one frame.
bool tabOrderPrecedes(const TerminalWindowSide& a, const TerminalWindowSide& b);
// The layout of the windows (in opening order): the hot-key window left out, tabs of one frame in
// their tab order, windows without a recordable pane left out.
TerminalLayout layoutOf(const std::vector<TerminalWindowSide*>& windows);

} // namespace TerminalLayoutRules

// Saves the open windows' layout under "terminalLayout" and rebuilds it through the terminal client.
class TerminalLayoutKeeper final : public TerminalLayoutStore {
  public:
    explicit TerminalLayoutKeeper(Settings& settings, std::function<void(const std::string&)> log = {});
    void attach(std::weak_ptr<Terminals> terminals) { terminals_ = std::move(terminals); }

    // The stored layout; none when nothing is stored or it cannot be read.
    std::optional<TerminalLayout> load() const;

    // TerminalLayoutStore
    bool hasLayout() override;
    // One window after the other: the panes whose session is gone are left out, windows with no
    // pane left are skipped; a window whose group came before becomes a tab of that frame, after
    // the tabs rebuilt before it.
    void rebuild(const std::vector<TermSessionInfo>& sessions) override;
    void save() override;

  private:
    void build(const TerminalLayoutNode& node, TerminalPane& pane, TerminalWindowSide& window, Terminals& t);

    Settings& settings_;
    std::function<void(const std::string&)> log_;
    std::weak_ptr<Terminals> terminals_;
};

} // namespace welmo
