#pragma once
// The session side of one terminal pane, without its drawing: the fields the terminal client and
// the window read and write, and the pane's own rules for input, resizing, the title, the current
// folder, the badge, zoom and clearing. The view (`HostTerminalView`) adds the engine and the
// painting; tests use small stand-ins.

#include "Tovik_Welmo/schemes/model/TerminalTrigger.hpp"
#include "term/engine/Color.hpp"
#include "term/engine/Modes.hpp"
#include "term/text/OwnerPattern.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace welmo {

struct TerminalProfile;
struct TerminalScheme;
class Terminals;
class TerminalWindowSide;

// One of a profile's enabled triggers, with its pattern compiled for matching output lines.
struct CompiledTrigger {
    TerminalTrigger trigger;
    OwnerPattern pattern;
};

class TerminalPane {
  public:
    // The smallest font the zoom goes down to, in points.
    static constexpr double kSmallestFont = 7.0;

    TerminalPane() = default;
    // Leaves the client, so that nothing routes output to a pane that is gone.
    virtual ~TerminalPane();
    TerminalPane(const TerminalPane&) = delete;
    TerminalPane& operator=(const TerminalPane&) = delete;

    std::optional<std::string> session;
    std::optional<std::string> profileID;
    double fontDelta = 0;
    std::optional<std::string> cwd;
    std::optional<std::string> schemeOverride;
    std::string hostTitle;
    std::weak_ptr<Terminals> terminals;
    std::string badgeFormat;
    // The applied profile's enabled triggers whose patterns compile, in the profile's order.
    std::vector<CompiledTrigger> triggers;

    // The engine, as the client needs it.
    virtual void feed(std::string_view bytes) = 0;
    // Columns and rows, at least 1 each.
    virtual std::pair<int, int> gridSize() = 0;
    // The initial state: screen, scrollback, attributes, modes, margins and tab stops.
    virtual void resetEngine() = 0;
    // The window the pane is in; null once it is out of every window.
    virtual TerminalWindowSide* windowSide() const = 0;
    // The badge caption; empty hides it.
    virtual void showBadge(const std::string& text) = 0;
    // Puts a profile and a scheme on the pane: font, colours, cursor, Option key, scrollback, badge.
    virtual void applyProfile(const TerminalProfile& profile, const TerminalScheme& scheme) = 0;
    // The pane's profile again, with the scheme in force (after a zoom, an appearance change).
    void reapplyProfile();
    // Output watchers (screen-reader notices, triggers, marks): a pane view without them does nothing.
    virtual void scheduleAccessibilityNotice() {}
    virtual bool hasTriggers() const { return !triggers.empty(); }
    virtual void processOutput(std::string_view bytes) { (void)bytes; }
    // Forgets the command marks (with the screen they point into).
    virtual void clearMarks() {}

    // Keys, pastes and mouse reports: to every session of the window while it broadcasts, else to
    // this pane's session; dropped without a session or a connection.
    void sendInput(std::string_view bytes);
    // The engine's answers to a program's queries: only from the first pane of the session, so the
    // program gets one answer however many panes show it, and never broadcast.
    void sendAnswer(std::string_view bytes);
    void sendResize(const std::string& id, int cols, int rows);
    // The engine's size changed.
    void engineSizeChanged(int cols, int rows);
    // The program set the title.
    void engineTitleChanged(const std::string& title);
    void updateWindowTitle();
    // An OSC 7 report: a file URL or a path.
    void updateDirectory(const std::optional<std::string>& report);
    void updateBadge();
    // Empties the screen and the scrollback and asks the shell for its prompt again (Ctrl-L).
    void clearBuffer();

    // Zoom: the change of `fontDelta`; false when nothing changed.
    bool biggerFont();
    bool smallerFont(double currentPointSize);
    bool actualSizeFont();

    bool isFocusedPane() const;

  private:
    void send(const std::string& id, std::string_view bytes) const;
};

namespace TerminalPaneRules {

// The folder of an OSC 7 report: the path of a URL, percent escapes removed; any other text as
// it is.
std::string directoryFromReport(const std::string& report);

struct BadgeValues {
    std::string title;
    std::optional<std::string> cwd;
    std::optional<std::string> host;
    std::string user;
    std::optional<std::string> session;
    std::string home;
};
// The badge format with "\(title)", "\(cwd)", "\(host)", "\(user)" and "\(session)" replaced in
// that order; each later placeholder is looked for in what the earlier ones produced too.
std::string badge(const std::string& format, const BadgeValues& values);
// The path with the home folder written "~".
std::string abbreviatedPath(const std::string& path, const std::string& home);

// The engine's cursor style for the profile's cursor shape and blinking.
term::CursorStyle cursorStyle(const TerminalProfile& profile);

// The triggers a pane compiles from a profile: the enabled ones whose pattern compiles, in order;
// the others are left out without a word.
std::vector<CompiledTrigger> compiledTriggers(const std::vector<TerminalTrigger>& triggers);

// The scheme's palette as the engine takes it (each byte repeated); any number of entries, which
// the engine takes only when there are 16.
std::vector<term::Rgb16> palette(const TerminalScheme& scheme);

// The stopped line fed to a pane whose session host went away.
std::string stoppedLine();

// The engine's grid for a view of this size in pixels: never below 1 x 1.
std::pair<int, int> gridFor(double width, double height, double cellWidth, double cellHeight);

} // namespace TerminalPaneRules

} // namespace welmo
