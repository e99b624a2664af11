/*
 * Implements the pane's session side. Input, answers and resizes go out as frames over the
 * connection of the Terminals client, reached through a weak pointer, so each path quietly drops
 * when the client or its connection is gone. Title and folder changes reach the window only while
 * the pane is focused, and every change redraws the badge from fresh host, user and home values.
 * The TerminalPaneRules functions are stateless helpers for paths, badges, cursors, triggers,
 * colours and grid sizes.
 */
#include "Tovik_Welmo/terminal/model/TerminalPane.hpp"

#include "Tovik_Welmo/common/model/Localized.hpp"
#include "Tovik_Welmo/schemes/model/TerminalProfile.hpp"
#include "Tovik_Welmo/schemes/model/TerminalScheme.hpp"
#include "Tovik_Welmo/terminal/model/TerminalWindowSide.hpp"
#include "Tovik_Welmo/terminal/model/Terminals.hpp"
#include "core/common/Url.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace welmo {

namespace {

std::optional<std::string> hostName() {
    // The buffer starts zeroed and one byte fewer is passed, so the name stays terminated even
    // when gethostname truncates it; an empty name counts as none.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == 0) {
        return std::nullopt;
    }
    return std::string(name);
}

std::string userName() {
    // The account of the effective user comes first; the USER variable is used only when it has no
    // entry, and an empty name when neither is there.
    if (const passwd* pw = ::getpwuid(::geteuid()); pw != nullptr && pw->pw_name != nullptr) {
        return pw->pw_name;
    }
    const char* env = std::getenv("USER");
    return env != nullptr ? env : "";
}

std::string homeFolder() {
    const char* home = std::getenv("HOME");
    return home != nullptr ? home : "";
}

void replaceAll(std::string& text, std::string_view what, std::string_view with) {
    size_t at = 0;
    while ((at = text.find(what, at)) != std::string::npos) {
        text.replace(at, what.size(), with);
        // Searching resumes after the inserted text, so a replacement that contains the
        // placeholder is not replaced again.
        at += with.size();
    }
}

} // namespace

TerminalPane::~TerminalPane() {
    // When the client is already gone there is nothing to leave.
    if (auto t = terminals.lock()) {
        t->forget(*this);
    }
}

void TerminalPane::send(const std::string& id, std::string_view bytes) const {
    if (auto t = terminals.lock(); t && t->connection() != nullptr) {
        t->connection()->send(TermFrame::input(id, Bytes(bytes.begin(), bytes.end())));
    }
}

void TerminalPane::sendInput(std::string_view bytes) {
    TerminalWindowSide* side = windowSide();
    if (side != nullptr && side->broadcast()) {
        // Every pane of the window that has a session gets the bytes, all sent through this pane's
        // own client; panes without a session are skipped.
        for (TerminalPane* pane : side->panes()) {
            if (pane->session) {
                send(*pane->session, bytes);
            }
        }
        return;
    }
    if (session) {
        send(*session, bytes);
    }
}

void TerminalPane::sendAnswer(std::string_view bytes) {
    auto t = terminals.lock();
    if (!session || !t) {
        return;
    }
    auto panes = t->panesOf(*session);
    // An empty pane list still lets this pane answer.
    if (!panes.empty() && panes.front() != this) {
        return;
    }
    send(*session, bytes);
}

void TerminalPane::sendResize(const std::string& id, int cols, int rows) {
    auto t = terminals.lock();
    if (!t || t->connection() == nullptr) {
        return;
    }
    TermMessage m{"resize"};
    m.session = id;
    m.cols = cols;
    m.rows = rows;
    t->connection()->send(TermFrame::control(m));
}

void TerminalPane::engineSizeChanged(int cols, int rows) {
    // The notice is scheduled even when no session is attached to receive the resize.
    scheduleAccessibilityNotice();
    if (session) {
        sendResize(*session, cols, rows);
    }
}

void TerminalPane::engineTitleChanged(const std::string& title) {
    hostTitle = title;
    updateWindowTitle();
}

bool TerminalPane::isFocusedPane() const {
    TerminalWindowSide* side = windowSide();
    return side != nullptr && side->focusedPane() == this;
}

void TerminalPane::updateWindowTitle() {
    if (isFocusedPane()) {
        windowSide()->setTitle(hostTitle);
    }
    // The badge is redrawn in any pane, focused or not, since it may show the title.
    updateBadge();
}

void TerminalPane::updateDirectory(const std::optional<std::string>& report) {
    // A report longer than any path the system takes names no folder; it would only fill the
    // badge and the window's title.
    if (!report || report->size() > PATH_MAX) {
        return;
    }
    // The folder changes even in an unfocused pane; only the focused pane sets the window's
    // represented path.
    cwd = TerminalPaneRules::directoryFromReport(*report);
    if (isFocusedPane() && cwd) {
        windowSide()->setRepresentedPath(&*cwd);
    }
    updateBadge();
}

void TerminalPane::updateBadge() {
    TerminalPaneRules::BadgeValues v;
    v.title = hostTitle;
    v.cwd = cwd;
    // Host, user and home are read afresh on every update.
    v.host = hostName();
    v.user = userName();
    v.session = session;
    v.home = homeFolder();
    showBadge(TerminalPaneRules::badge(badgeFormat, v));
}

void TerminalPane::clearBuffer() {
    resetEngine();
    if (session) {
        // A form feed (Ctrl-L) makes the shell redraw its prompt on the emptied screen.
        send(*session, "\x0c");
    }
    // Marks go last: they pointed into the screen that was just reset.
    clearMarks();
}

void TerminalPane::reapplyProfile() {
    auto t = terminals.lock();
    // Without a client, the pane falls back to the standard profile and the first built-in scheme.
    TerminalProfile profile = t ? t->profile(profileID) : TerminalProfile::standard();
    TerminalScheme scheme = t ? t->schemeInForce(profile, schemeOverride) : TerminalScheme::builtIn().front();
    applyProfile(profile, scheme);
}

bool TerminalPane::biggerFont() {
    // There is no upper limit, so this always reports a change.
    fontDelta += 1.0;
    return true;
}

bool TerminalPane::smallerFont(double currentPointSize) {
    // Only above 7 points: from 8 the delta drops by one and the font is 7, and a further call at
    // 7 returns false.
    if (currentPointSize > kSmallestFont) {
        fontDelta -= 1.0;
        return true;
    }
    return false;
}

bool TerminalPane::actualSizeFont() {
    bool changed = fontDelta != 0;
    fontDelta = 0;
    return changed;
}

namespace TerminalPaneRules {

std::string directoryFromReport(const std::string& report) {
    auto url = Url::parse(report);
    if (!url) {
        // Text the URL parser rejects is taken as a plain path; a URL whose path fails to decode
        // falls back to the whole report.
        return report;
    }
    return percentDecoded(url->path).value_or(report);
}

std::string abbreviatedPath(const std::string& path, const std::string& home) {
    // An empty or root home is left alone, else every path would begin with "~".
    if (home.empty() || home == "/") {
        return path;
    }
    // A trailing slash is dropped first. With home "/home/ann/", "/home/ann/src" becomes "~/src",
    // while "/home/anna" stays as it is because the next character is not a slash.
    std::string h = home.back() == '/' ? home.substr(0, home.size() - 1) : home;
    if (path == h) {
        return "~";
    }
    if (path.size() > h.size() && path.compare(0, h.size(), h) == 0 && path[h.size()] == '/') {
        return "~" + path.substr(h.size());
    }
    return path;
}

std::string badge(const std::string& format, const BadgeValues& values) {
    std::string text = format;
    replaceAll(text, "\\(title)", values.title);
    replaceAll(text, "\\(cwd)", values.cwd ? abbreviatedPath(*values.cwd, values.home) : "");
    replaceAll(text, "\\(host)", values.host.value_or(""));
    replaceAll(text, "\\(user)", values.user);
    replaceAll(text, "\\(session)", values.session.value_or(""));
    return text;
}

term::CursorStyle cursorStyle(const TerminalProfile& profile) {
    bool blink = profile.cursorBlink;
    if (profile.cursor == TerminalCursorShape::underline) {
        return blink ? term::CursorStyle::BlinkingUnderline : term::CursorStyle::SteadyUnderline;
    }
    if (profile.cursor == TerminalCursorShape::bar) {
        return blink ? term::CursorStyle::BlinkingBar : term::CursorStyle::SteadyBar;
    }
    // Any shape other than underline and bar takes the block.
    return blink ? term::CursorStyle::BlinkingBlock : term::CursorStyle::SteadyBlock;
}

std::vector<CompiledTrigger> compiledTriggers(const std::vector<TerminalTrigger>& triggers) {
    std::vector<CompiledTrigger> out;
    for (const auto& t : triggers) {
        if (!t.enabled) {
            continue;
        }
        if (auto pattern = OwnerPattern::compile(t.pattern)) {
            out.push_back({t, std::move(*pattern)});
        }
    }
    return out;
}

std::vector<term::Rgb16> palette(const TerminalScheme& scheme) {
    std::vector<term::Rgb16> out;
    for (const auto& text : scheme.ansi) {
        term::Rgb c = hexColor(text);
        // Multiplying by 257 spreads 0–255 over 0–65535: 0xff becomes 0xffff and 0x80 becomes
        // 0x8080.
        out.push_back({uint16_t(c.red * 257), uint16_t(c.green * 257), uint16_t(c.blue * 257)});
    }
    return out;
}

std::string stoppedLine() {
    // CR LF on both sides keeps the line apart from the output; SGR 31 makes it red and SGR 0
    // resets the attributes.
    return "\r\n\x1b[31m" + localized("[сервер сессий остановлен]") + "\x1b[0m\r\n";
}

std::pair<int, int> gridFor(double width, double height, double cellWidth, double cellHeight) {
    auto count = [](double room, double cell) {
        // A cell that is zero, negative or NaN, a room that is infinite or NaN, or room for less
        // than one cell all give 1.
        if (!(cell > 0) || !std::isfinite(room) || room < cell) {
            return 1;
        }
        // Otherwise whole cells, at most 4096: 805 pixels of 8-pixel cells give floor(100.6) =
        // 100.
        return int(std::min(std::floor(room / cell), 4096.0));
    };
    return {count(width, cellWidth), count(height, cellHeight)};
}

} // namespace TerminalPaneRules

} // namespace welmo
