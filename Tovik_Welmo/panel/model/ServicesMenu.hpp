#pragma once
// The menu panel's "Сервисы" menu: its items in order, the terminal sessions that run in the
// session host without a window, and the terminal work behind its items. Asking the host for its
// sessions never starts one.

#include "RemoteCore/TermMessage.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace welmo {

class Terminals;

struct ServicesMenuItem {
    enum class Kind {
        newTerminal,
        backgroundSessions, // the submenu, one item per session
        myMacs,
        remoteAccess,
        cleanup,
        diskUsage,
        uninstall,
        updates,
        systemPage,
        appsPage,
        logPage,
        guide,
        separator,
    };
    Kind kind;
    std::string text; // empty for a separator
    bool operator==(const ServicesMenuItem&) const = default;
};

// Where the services menu's terminal and window items lead; each may be missing in a view without
// them (the guide pictures).
struct ServicesMenuTargets {
    std::function<void()> newTerminal;
    std::function<std::vector<TermSessionInfo>()> backgroundSessions;
    std::function<void(const std::string& id)> attachSession;
    std::function<void()> requestSessionList;
    std::function<void()> myMacs;
    std::function<void()> remoteAccess;

    // The application's terminal client.
    static ServicesMenuTargets terminal(std::weak_ptr<Terminals> terminals);
};

namespace ServicesMenu {

inline constexpr const char* kSymbol = "square.grid.2x2";
std::string title();

// The items in order; the submenu only when a session runs without a window.
std::vector<ServicesMenuItem> items(bool hasBackgroundSessions);

// The host's sessions, in its order, that no pane shows.
std::vector<TermSessionInfo> backgroundSessions(const std::vector<TermSessionInfo>& sessions,
                                                const std::function<bool(const std::string& id)>& shown);
std::vector<TermSessionInfo> backgroundSessions(const Terminals& terminals);

// The session's title, then " — " and its foreground program when it has one.
std::string sessionLabel(const TermSessionInfo& session);

// Asks a host that already listens for its sessions; without one nothing is started or sent.
void requestSessionList(Terminals& terminals);

// An ordinary window whose first pane shows the existing session; nothing when the host cannot
// be reached (the owner has been told).
void attachInNewWindow(Terminals& terminals, const std::string& id);

} // namespace ServicesMenu

} // namespace welmo
