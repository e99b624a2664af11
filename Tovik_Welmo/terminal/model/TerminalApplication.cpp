/*
 * Wires the terminal client and the host keeper to the running process: the executable's path from
 * /proc/self/exe, HOME, the host name, the host socket, and the launcher, refresh and
 * session-store calls. applicationTerminalsEnvironment and applicationKeeperServices only fill in
 * function objects; nothing runs until the client or the keeper calls them. profiledPanes adapts
 * the client's panes to the profile store's interface, rebuilding the adapters on each call.
 */
#include "Tovik_Welmo/terminal/model/TerminalApplication.hpp"

#include "RemoteCore/TermPaths.hpp"
#include "RemoteCore/TermVersion.hpp"
#include "Tovik_Welmo/terminal/model/TerminalHostLink.hpp"
#include "Tovik_Welmo/terminal/model/TerminalPane.hpp"
#include "term/client/TermConnection.hpp"
#include "term/client/TermHostLauncher.hpp"
#include "term/client/TermHostRefresh.hpp"
#include "term/gateway/RemoteIdentity.hpp"
#include "term/host/TermSessionStore.hpp"

#include <boost/asio/io_context.hpp>
#include <cstdlib>
#include <limits.h>
#include <unistd.h>

namespace welmo {

namespace {

std::string executablePath() {
    char path[PATH_MAX] = {};
    // readlink writes no terminating NUL, so one byte is kept back and `n` gives the length; a
    // failure gives an empty path.
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, size_t(n)) : std::string();
}

std::string homeFolder() {
    // An unset HOME gives an empty string.
    const char* home = std::getenv("HOME");
    return home != nullptr ? home : "";
}

std::optional<std::string> hostName() {
    char name[256] = {};
    // The buffer is zeroed and one byte kept back so a cut-off name still ends in NUL; an empty
    // name counts as none.
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == 0) {
        return std::nullopt;
    }
    return std::string(name);
}

bool hostListens(const std::string& socket) {
    boost::asio::io_context io;
    // A connection made within one second counts as a listening host; it is closed at once.
    auto connection = TermConnection::connect(socket, io.get_executor(), std::chrono::milliseconds(1000));
    if (!connection) {
        return false;
    }
    connection->close();
    return true;
}

// A pane as the profile store sees it.
class PaneInStore final : public ProfiledPane {
  public:
    explicit PaneInStore(TerminalPane& pane) : pane_(pane) {}
    std::optional<std::string> profileID() const override { return pane_.profileID; }
    std::optional<std::string> schemeOverride() const override { return pane_.schemeOverride; }
    void applyProfile(const TerminalProfile& profile, const TerminalScheme& scheme) override {
        pane_.applyProfile(profile, scheme);
    }

  private:
    TerminalPane& pane_;
};

} // namespace

std::function<std::vector<ProfiledPane*>()> profiledPanes(std::weak_ptr<Terminals> terminals) {
    // The adapters live in a vector shared with the closure; each call clears it, which is why the
    // previous call's pointers stop being valid.
    auto adapters = std::make_shared<std::vector<std::unique_ptr<PaneInStore>>>();
    return [terminals = std::move(terminals), adapters] {
        adapters->clear();
        std::vector<ProfiledPane*> out;
        auto t = terminals.lock();
        // Once the client is gone, the list is empty.
        if (!t) {
            return out;
        }
        for (TerminalPane* pane : Terminals::allPanes(t->controllers())) {
            adapters->push_back(std::make_unique<PaneInStore>(*pane));
            out.push_back(adapters->back().get());
        }
        return out;
    };
}

std::optional<std::string> companionToolPath() {
    std::string exe = executablePath();
    size_t slash = exe.rfind('/');
    // An executable path without a slash, such as the empty path after a failed readlink, gives no
    // tool.
    if (slash == std::string::npos) {
        return std::nullopt;
    }
    std::string tool = exe.substr(0, slash + 1) + "tovwelmo";
    // The tool must exist and be executable by this process.
    if (::access(tool.c_str(), X_OK) != 0) {
        return std::nullopt;
    }
    return tool;
}

TerminalsEnvironment applicationTerminalsEnvironment(Scheduler& mainQueue,
                                                     std::shared_ptr<TerminalWindowFactory> windows,
                                                     const TerminalProfiles& profiles) {
    TerminalsEnvironment env;
    env.mainQueue = &mainQueue;
    env.toolPath = companionToolPath;
    env.socketPath = [] { return TermPaths::socketPath(); };
    env.ensureRunning = TermHostLauncher::ensureRunning;
    // mainQueue is captured by reference, so the scheduler must outlive the environment;
    // `profiles` below is captured the same way.
    env.open = [&mainQueue](const std::string& socket, std::function<void(TermFrame)> onFrame,
                            std::function<void()> onClose) -> std::shared_ptr<TerminalLink> {
        return TerminalHostLink::open(socket, mainQueue, std::move(onFrame), std::move(onClose));
    };
    env.probe = hostListens;
    env.computerName = hostName;
    env.profile = [&profiles](const std::optional<std::string>& id) { return profiles.profile(id); };
    env.schemeInForce = [&profiles](const TerminalProfile& profile,
                                    const std::optional<std::string>& override) {
        return profiles.schemeInForce(profile, override);
    };
    env.homeFolder = homeFolder;
    env.windows = std::move(windows);
    return env;
}

TermHostKeeperServices applicationKeeperServices(std::weak_ptr<Terminals> terminals, Executor& mainQueue,
                                                 Executor& background) {
    TermHostKeeperServices s;
    s.applicationPath = executablePath;
    s.homeFolder = homeFolder;
    s.environment = [](const std::string& name) -> std::optional<std::string> {
        const char* value = std::getenv(name.c_str());
        return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
    };
    s.remoteEnabled = RemoteIdentity::isEnabled;
    // Only the application holds a layout store; it replaces this with one that asks the store.
    s.layoutHasWindows = [] { return false; };
    s.socketPath = [] { return TermPaths::socketPath(); };
    s.probe = TermHostLauncher::probe;
    // Each capture builds a session store on the default directory, the same one hasSavedSessions
    // reads.
    s.capture = [](const std::string& socket, double limit) {
        return TermHostLauncher::capture(socket, TermSessionStore(TermSessionStore::defaultDirectory()),
                                         limit);
    };
    s.stopHosts = TermHostRefresh::stopHosts;
    s.hasSavedSessions = [] { return TermSessionStore(TermSessionStore::defaultDirectory()).hasSessions(); };
    s.ownVersion = [] { return termVersionString(); };
    s.appendAction = WelmoStore::appendAction;
    s.now = [] { return Clock::now(); };
    s.connect = [terminals](bool restore) {
        // Windows are restored only when asked to, when the client still exists and when its
        // connect() succeeds.
        if (auto t = terminals.lock(); t && t->connect() && restore) {
            t->restore();
        }
    };
    s.background = &background;
    s.mainQueue = &mainQueue;
    return s;
}

} // namespace welmo
