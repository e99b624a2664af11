/*
 * Test doubles for the terminal client. FakeLink keeps every frame sent in order and lets a test
 * push control messages or session output into the client through the callbacks the client
 * registered when it opened the link. FakePane runs a real 80×24 engine and routes the engine's
 * replies to sendAnswer or sendInput depending on whether it is inside feed. FakeWindow owns its
 * panes in a list, and FakeWindows builds each window with one pane. ClientFixture wires all of
 * these into a TerminalsEnvironment whose host can be switched off with hostRuns.
 */
#pragma once
// Stand-ins for the terminal client's tests: a connection that records what is sent and hands
// frames in by hand, panes on a headless engine, windows that hold panes in a list, and a window
// factory that counts alerts.

#include "Tovik_Welmo/terminal/model/TerminalPane.hpp"
#include "Tovik_Welmo/terminal/model/TerminalWindowSide.hpp"
#include "Tovik_Welmo/terminal/model/Terminals.hpp"
#include "term/engine/Terminal.hpp"
#include "tests/fan/FakeScheduler.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace welmo::test_terminal {

using testing_fan::FakeScheduler;

class FakeLink final : public TerminalLink {
  public:
    void send(const TermFrame& frame) override { sent.push_back(frame); }
    // onClose is cleared before it is called, so a callback that closes the link again does not
    // run the handler twice.
    void close() override {
        closed = true;
        if (onClose) {
            auto c = onClose;
            onClose = nullptr;
            c();
        }
    }
    // The host ends the connection.
    void drop() { close(); }

    // Every frame the client sent, in order; controls, ops and inputs are filtered views of it.
    std::vector<TermFrame> sent;
    bool closed = false;
    // Set by the fixture's open. receive and output call it without a check, so they may only be
    // used on a link the client opened.
    std::function<void(TermFrame)> onFrame;
    std::function<void()> onClose;

    std::vector<TermMessage> controls() const {
        std::vector<TermMessage> out;
        for (const auto& f : sent) {
            if (f.kind == TermFrame::Kind::control) {
                out.push_back(f.message);
            }
        }
        return out;
    }
    std::vector<std::string> ops() const {
        std::vector<std::string> out;
        for (const auto& m : controls()) {
            out.push_back(m.op);
        }
        return out;
    }
    // Pairs each input frame's session with its bytes read as text, in send order.
    std::vector<std::pair<std::string, std::string>> inputs() const {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& f : sent) {
            if (f.kind == TermFrame::Kind::input) {
                out.emplace_back(f.session, std::string(f.bytes.begin(), f.bytes.end()));
            }
        }
        return out;
    }
    void receive(const TermMessage& m) { onFrame(TermFrame::control(m)); }
    void output(const std::string& session, const std::string& text) {
        onFrame(TermFrame::output(session, Bytes(text.begin(), text.end())));
    }
};

// The scheme name is derived from the id, so a test can see whose scheme was applied; for example
// "P-TOP" gives "Scheme of P-TOP".
inline TerminalProfile profileOf(std::string id, std::string command = "", std::string directory = "home",
                                 std::string directoryPath = "") {
    TerminalProfile p = TerminalProfile::standard();
    p.id = std::move(id);
    p.command = std::move(command);
    p.directory = std::move(directory);
    p.directoryPath = std::move(directoryPath);
    p.scheme = "Scheme of " + p.id;
    return p;
}

class FakeWindow;

// Implements the engine's delegate privately, and the engine is constructed with this pane as that
// delegate.
class FakePane final : public TerminalPane, private term::TerminalDelegate {
  public:
    FakePane() : engine(80, 24, 1000, this) {}
    // feeding_ is true only during engine.feed, so anything the engine sends while parsing is
    // treated as an answer to the host's output. fed is appended after the engine has processed
    // the bytes.
    void feed(std::string_view bytes) override {
        feeding_ = true;
        engine.feed(bytes);
        feeding_ = false;
        fed += std::string(bytes);
    }
    std::pair<int, int> gridSize() override { return {engine.cols(), engine.rows()}; }
    void resetEngine() override {
        engine.reset();
        ++resets;
    }
    TerminalWindowSide* windowSide() const override { return window; }
    void showBadge(const std::string& text) override { badge = text; }
    void applyProfile(const TerminalProfile& profile, const TerminalScheme& scheme) override {
        profileID = profile.id;
        schemeShown = scheme.name;
        badgeFormat = profile.badge;
        ++looks;
    }

    // Text of the visible rows only, counted from screenTop, one line per row with a trailing
    // newline; an 80×24 screen gives 24 lines.
    std::string screen() const {
        std::string out;
        for (int r = 0; r < engine.rows(); ++r) {
            out += engine.lineText(engine.screenTop() + size_t(r)) + "\n";
        }
        return out;
    }

    term::Terminal engine;
    TerminalWindowSide* window = nullptr;
    std::string fed;
    std::string badge;
    int resets = 0;
    int looks = 0;
    std::string schemeShown;

  private:
    // Bytes sent while feeding go to sendAnswer and all others to sendInput.
    void send(std::string_view bytes) override {
        if (feeding_) {
            sendAnswer(bytes);
        } else {
            sendInput(bytes);
        }
    }
    void sizeChanged(int cols, int rows) override { engineSizeChanged(cols, rows); }
    bool feeding_ = false;
};

class FakeWindow final : public TerminalWindowSide {
  public:
    std::vector<TerminalPane*> panes() const override {
        std::vector<TerminalPane*> out;
        for (const auto& p : owned) {
            out.push_back(p.get());
        }
        return out;
    }
    // With no explicit focus, the first owned pane counts as focused; an empty window reports
    // nullptr.
    TerminalPane* focusedPane() const override {
        if (focused != nullptr) {
            return focused;
        }
        return owned.empty() ? nullptr : owned.front().get();
    }
    // The pane is recorded in removed even if this window does not own it. Focus is dropped if it
    // pointed there, and removing the last pane marks the window as closed.
    void removePane(TerminalPane& pane) override {
        removed.push_back(&pane);
        if (focused == &pane) {
            focused = nullptr;
        }
        auto it = std::find_if(owned.begin(), owned.end(), [&](const auto& p) { return p.get() == &pane; });
        if (it != owned.end()) {
            owned.erase(it);
        }
        if (owned.empty()) {
            open = false;
        }
    }
    void setTitle(const std::string& t) override { title = t; }
    // A null path is stored as an empty string, so tests cannot tell it apart from an empty path.
    void setRepresentedPath(const std::string* path) override {
        represented = path != nullptr ? *path : std::string();
    }
    bool broadcast() const override { return broadcasting; }
    void show() override { ++shows; }
    bool isOpen() const override { return open; }

    // Sets the back pointer that windowSide returns, so the pane can reach its window.
    FakePane& add() {
        owned.push_back(std::make_unique<FakePane>());
        owned.back()->window = this;
        return *owned.back();
    }

    std::vector<std::unique_ptr<FakePane>> owned;
    FakePane* focused = nullptr;
    std::vector<TerminalPane*> removed;
    std::string title;
    std::string represented;
    bool broadcasting = false;
    bool open = true;
    int shows = 0;
};

class FakeWindows final : public TerminalWindowFactory {
  public:
    // Ignores its argument and gives every new window exactly one pane.
    TerminalWindowSide* makeWindow(bool) override {
        windows.push_back(std::make_unique<FakeWindow>());
        windows.back()->add();
        return windows.back().get();
    }
    // Joins the two texts with " / " into one string, so a test can compare a whole alert in one
    // check.
    void alert(const std::string& message, const std::string& informative) override {
        alerts.push_back(message + " / " + informative);
    }
    void setRegularApplication(bool regular) override { this->regular = regular; }

    std::vector<std::unique_ptr<FakeWindow>> windows;
    std::vector<std::string> alerts;
    bool regular = false;
};

// A client on fake parts: `hostRuns` says whether the host answers, `links` holds every connection.
struct ClientFixture {
    // The client's main queue; tests drive it by hand.
    FakeScheduler queue;
    std::shared_ptr<FakeWindows> windows = std::make_shared<FakeWindows>();
    std::vector<std::shared_ptr<FakeLink>> links;
    // Checked by ensureRunning, open and probe. While false, open returns no link and probe
    // reports no host.
    bool hostRuns = true;
    // Whether ensureRunning may start a host that is down; starts counts how often it did.
    bool hostStarts = true;
    int starts = 0;
    std::optional<std::string> tool = std::string("/opt/welmo/tovwelmo");
    std::optional<std::string> computer = std::string("desk");
    std::shared_ptr<Terminals> terminals;

    // Other windows and a layout store, where a test brings its own; `adjust` changes the environment
    // before the client is made.
    explicit ClientFixture(const std::function<void(TerminalsEnvironment&)>& adjust)
        : ClientFixture(nullptr, nullptr, adjust) {}
    // Builds the environment from the fields above and makes the client last. A given factory
    // replaces the built-in FakeWindows, which then receives no windows.
    explicit ClientFixture(std::shared_ptr<TerminalWindowFactory> factory = nullptr,
                           std::shared_ptr<TerminalLayoutStore> layout = nullptr,
                           const std::function<void(TerminalsEnvironment&)>& adjust = {}) {
        TerminalsEnvironment env;
        env.mainQueue = &queue;
        env.toolPath = [this] { return tool; };
        env.socketPath = [] { return std::string("/run/test/term.sock"); };
        // A host that is down and allowed to start is marked running and counted once per call.
        // The result is whether the host is running after that.
        env.ensureRunning = [this](const std::string&, const std::string&, double) {
            if (!hostRuns && hostStarts) {
                ++starts;
                hostRuns = true;
            }
            return hostRuns;
        };
        // Each successful open appends a new link, so link() always refers to the newest
        // connection.
        env.open = [this](const std::string&, std::function<void(TermFrame)> onFrame,
                          std::function<void()> onClose) -> std::shared_ptr<TerminalLink> {
            if (!hostRuns) {
                return nullptr;
            }
            auto link = std::make_shared<FakeLink>();
            link->onFrame = std::move(onFrame);
            link->onClose = std::move(onClose);
            links.push_back(link);
            return link;
        };
        env.probe = [this](const std::string&) { return hostRuns; };
        env.computerName = [this] { return computer; };
        // Only the id "P-TOP" gives a profile that runs top in "~/work"; every other id, including
        // none, gives "P-DEFAULT".
        env.profile = [](const std::optional<std::string>& id) {
            if (id == "P-TOP") {
                return profileOf("P-TOP", "top", "path", "~/work");
            }
            return profileOf("P-DEFAULT");
        };
        // An override name wins over the profile's scheme; the rest of the scheme is always the
        // first built-in one.
        env.schemeInForce = [](const TerminalProfile& profile, const std::optional<std::string>& override) {
            TerminalScheme s = TerminalScheme::builtIn().front();
            s.name = override.value_or(profile.scheme);
            return s;
        };
        env.homeFolder = [] { return std::string("/home/me"); };
        env.windows = factory ? factory : windows;
        env.layout = std::move(layout);
        // Runs after every default is set, so it can replace any of them.
        if (adjust) {
            adjust(env);
        }
        terminals = Terminals::make(std::move(env));
    }

    // Requires at least one opened link; with none, back() is undefined.
    FakeLink& link() { return *links.back(); }
    // The host goes away: the connection ends and the host no longer answers.
    void hostDies() {
        // hostRuns is cleared before the link drops, so anything the close sets off already finds
        // a host that does not answer.
        hostRuns = false;
        link().drop();
    }
};

inline TermMessage message(std::string op, std::optional<std::string> session = std::nullopt,
                           std::optional<std::string> title = std::nullopt) {
    TermMessage m{std::move(op)};
    m.session = std::move(session);
    m.title = std::move(title);
    return m;
}

// Builds a "sessions" message holding only ids, with no other session fields set.
inline TermMessage sessionList(const std::vector<std::string>& ids) {
    TermMessage m{"sessions"};
    std::vector<TermSessionInfo> list;
    for (const auto& id : ids) {
        TermSessionInfo info;
        info.id = id;
        list.push_back(info);
    }
    m.sessions = list;
    return m;
}

} // namespace welmo::test_terminal
