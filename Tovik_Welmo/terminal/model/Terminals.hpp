#pragma once
// The application's one client of the session host: it starts the host when needed, keeps one
// connection to it, creates, attaches, detaches and kills sessions for panes, routes each output
// frame to every pane that shows the session, publishes the host's session list, tells the panes
// when the host has gone and attaches them again when it is back. Everything runs on the main
// queue; the windows themselves come from a factory the views give.

#include "RemoteCore/TermFrame.hpp"
#include "RemoteCore/TermMessage.hpp"
#include "Tovik_Welmo/schemes/model/TerminalProfile.hpp"
#include "Tovik_Welmo/schemes/model/TerminalScheme.hpp"
#include "core/common/Scheduler.hpp"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace welmo {

class TerminalPane;
class TerminalWindowSide;

// One open connection to the host; its frames and its end are reported on the main queue.
class TerminalLink {
  public:
    virtual ~TerminalLink() = default;
    virtual void send(const TermFrame& frame) = 0;
    // Once; later calls do nothing. The close is reported like any other end.
    virtual void close() = 0;
};

// The windows, as the views make them.
class TerminalWindowFactory {
  public:
    virtual ~TerminalWindowFactory() = default;
    // A new window with one pane that is not bound yet.
    virtual TerminalWindowSide* makeWindow(bool hotkey) = 0;
    // The modal alert of a failure the owner must hear of.
    virtual void alert(const std::string& message, const std::string& informative) = 0;
    // The application shows itself as a regular one while a terminal window is open.
    virtual void setRegularApplication(bool regular) = 0;
    // Makes `window` a tab of the anchor's frame, right after the anchor. A frame that takes no
    // tabs (the hot key's) leaves the window alone.
    virtual void addTab(TerminalWindowSide& /*anchor*/, TerminalWindowSide& /*window*/) {}
};

// The window layout that outlives the application. Without one (the tools, the tests) there is no
// saved layout and nothing is saved.
class TerminalLayoutStore {
  public:
    virtual ~TerminalLayoutStore() = default;
    virtual bool hasLayout() = 0;
    // Rebuilds the saved windows on the sessions the host still lists.
    virtual void rebuild(const std::vector<TermSessionInfo>& sessions) = 0;
    virtual void save() = 0;
};

struct TerminalsEnvironment {
    Scheduler* mainQueue = nullptr;
    // The companion tool that runs the host; none when it cannot be found.
    std::function<std::optional<std::string>()> toolPath;
    std::function<std::string()> socketPath;
    std::function<bool(const std::string& tool, const std::string& socket, double limit)> ensureRunning;
    // Opens a connection; none when nothing listens. The callbacks run on the main queue.
    std::function<std::shared_ptr<TerminalLink>(
        const std::string& socket, std::function<void(TermFrame)> onFrame, std::function<void()> onClose)>
        open;
    // Whether a host takes a connection on the socket (the connection is closed at once).
    std::function<bool(const std::string& socket)> probe;
    // The computer's name for "hello"; none when the system gives none.
    std::function<std::optional<std::string>()> computerName;
    // The profile of an id, the default one for none or an unknown id (the profile store's lookup).
    std::function<TerminalProfile(const std::optional<std::string>& id)> profile;
    // The scheme a pane shows: its window-only scheme, else the profile's for the appearance.
    std::function<TerminalScheme(const TerminalProfile& profile,
                                 const std::optional<std::string>& schemeOverride)>
        schemeInForce;
    std::function<std::string()> homeFolder;
    // Starts watching the application's appearance (light or dark); the callback runs on every
    // change from then on. Asked once, by the first window that opens.
    std::function<void(std::function<void()> changed)> observeAppearance;
    std::shared_ptr<TerminalWindowFactory> windows;
    std::shared_ptr<TerminalLayoutStore> layout;
};

class Terminals : public std::enable_shared_from_this<Terminals> {
  public:
    static constexpr double kHostStartLimit = 5.0;
    static constexpr std::chrono::milliseconds kReconnectDelay{2000};

    static std::shared_ptr<Terminals> make(TerminalsEnvironment environment);
    // The process's one terminal client, which the application sets when it makes it; none before
    // and after. Held weakly: the application owns it.
    static std::shared_ptr<Terminals> shared();
    static void setShared(std::weak_ptr<Terminals> terminals);
    ~Terminals();
    Terminals(const Terminals&) = delete;
    Terminals& operator=(const Terminals&) = delete;

    // True when a connection is open afterwards; starts the host when none answers.
    bool connect();
    bool connected() const { return connection_ != nullptr; }
    TerminalLink* connection() const { return connection_.get(); }

    // The completion runs once on the main queue: with the next session list, or with an empty
    // list at once when no host runs (none is started) and when the connection ends first.
    void listSessions(std::function<void(const std::vector<TermSessionInfo>&)> completion);
    const std::vector<TermSessionInfo>& sessions() const { return sessions_; }
    const TermSessionInfo* sessionInfo(const std::string& id) const;
    // Observers of the session list, told after each replacement.
    void observeSessions(std::function<void()> observer) { sessionObservers_.push_back(std::move(observer)); }

    void createSession(TerminalPane& pane, const TerminalProfile& profile,
                       const std::optional<std::string>& startFolder);
    void attachSession(TerminalPane& pane, const std::string& id,
                       const std::optional<std::string>& profileID);
    void closeSession(TerminalPane& pane, bool detach);
    std::optional<std::string> workingDirectory(const TerminalProfile& profile,
                                                const TerminalPane* pane) const;
    // The profile a pane's profile id names, else the default one.
    TerminalProfile profile(const std::optional<std::string>& id) const;
    TerminalScheme schemeInForce(const TerminalProfile& profile,
                                 const std::optional<std::string>& schemeOverride) const;
    void restore();

    // Windows.
    // A new window with one unbound pane, after the host was reached; none after the alert.
    TerminalWindowSide* openWindow(bool hotkey);
    void showWindow(TerminalWindowSide& window);
    void windowClosed(TerminalWindowSide& window);
    void layoutChanged();
    const std::vector<TerminalWindowSide*>& controllers() const { return controllers_; }
    static std::vector<TerminalPane*> allPanes(const std::vector<TerminalWindowSide*>& windows);
    // Every pane of every window takes its profile and the scheme in force again, as after a
    // change between light and dark.
    void reapplySchemes();
    bool restoring() const { return restoring_; }
    void addTab(TerminalWindowSide& anchor, TerminalWindowSide& window);
    // A window on a new session, started as the window's focused pane says, as a tab after that
    // window; without a window, a window of its own with the default profile.
    void newTab(TerminalWindowSide* window);
    // The window the owner works in: the key one, else the first visible one; none without.
    TerminalWindowSide* currentController() const;
    // Shows the drop-down window, hides it when it is the key window, or opens it on a new session
    // of the default profile the first time (and after it was closed).
    void toggleHotkeyWindow();
    TerminalWindowSide* hotkeyController() const { return hotkeyController_; }
    // The application ends: the layout is saved once anything in it changed during this run.
    void terminating();

    // The start-up switches: a window on a new session of the default profile; a window on the
    // listed session with this id (never starting a host).
    void openNewTerminal();
    void attachTerminal(const std::string& id);

    // The panes that show a session, in the order they were bound.
    std::vector<TerminalPane*> panesOf(const std::string& session) const;
    const std::vector<TerminalPane*>& pending() const { return pending_; }
    // The pane is gone: it leaves every list without a word to the host.
    void forget(TerminalPane& pane);

    void handleFrame(const TermFrame& frame);

  private:
    using Views = std::map<std::string, std::vector<TerminalPane*>>;

    explicit Terminals(TerminalsEnvironment environment);
    void send(TermMessage message);
    // Puts the profile and the scheme in force on the pane.
    void applyColours(TerminalPane& pane, const TerminalProfile& profile);
    void connectionClosed(const TerminalLink* link);
    void reconnect(const std::shared_ptr<Views>& old);
    void reattach(const std::vector<TermSessionInfo>& listed, const Views& kept);
    void writeStoppedLine(TerminalPane& pane);
    static bool inWindow(const TerminalPane& pane);
    void handleControl(const TermMessage& message);

    TerminalsEnvironment env_;
    std::shared_ptr<TerminalLink> connection_;
    Views views_;
    std::vector<TerminalPane*> pending_;
    std::vector<TermSessionInfo> sessions_;
    std::vector<std::function<void(const std::vector<TermSessionInfo>&)>> listWaiters_;
    std::vector<TerminalWindowSide*> controllers_;
    bool restoring_ = false;
    bool appearanceObserved_ = false;
    bool layoutTouched_ = false;
    TerminalWindowSide* hotkeyController_ = nullptr;
    std::vector<std::function<void()>> sessionObservers_;
    // Views kept for a reconnect that has not run yet; panes that go leave them too.
    std::vector<std::shared_ptr<Views>> parked_;
};

} // namespace welmo
