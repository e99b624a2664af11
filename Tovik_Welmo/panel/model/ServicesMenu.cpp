/*
 * Builds the services menu's list of items and the terminal work behind them.
 * ServicesMenuTargets::terminal wraps a weak pointer to the terminal client in four callbacks that
 * each lock it first, so a menu that outlives the client does nothing. backgroundSessions keeps
 * the host's sessions that no pane shows. requestSessionList only sends a request for a fresh
 * list, which the menu reads later. attachInNewWindow opens a window and attaches the session to
 * that window's first pane.
 */
#include "Tovik_Welmo/panel/model/ServicesMenu.hpp"

#include "Tovik_Welmo/common/model/Localized.hpp"
#include "Tovik_Welmo/terminal/model/TerminalWindowSide.hpp"
#include "Tovik_Welmo/terminal/model/Terminals.hpp"

namespace welmo {

ServicesMenuTargets ServicesMenuTargets::terminal(std::weak_ptr<Terminals> terminals) {
    ServicesMenuTargets t;
    // Only a weak pointer is captured, so the targets never keep the client alive; each call locks
    // it anew.
    t.newTerminal = [terminals] {
        if (auto client = terminals.lock()) {
            client->openNewTerminal();
        }
    };
    t.backgroundSessions = [terminals] {
        auto client = terminals.lock();
        // A client that is gone gives an empty list, the same as having no background sessions.
        return client ? ServicesMenu::backgroundSessions(*client) : std::vector<TermSessionInfo>{};
    };
    t.attachSession = [terminals](const std::string& id) {
        if (auto client = terminals.lock()) {
            ServicesMenu::attachInNewWindow(*client, id);
        }
    };
    t.requestSessionList = [terminals] {
        if (auto client = terminals.lock()) {
            ServicesMenu::requestSessionList(*client);
        }
    };
    return t;
}

namespace ServicesMenu {

std::string title() {
    return localized("Сервисы");
}

// Example: without background sessions this gives 14 items (new terminal plus the 13 fixed ones);
// with them, 15, with the submenu second. Separators carry empty text.
std::vector<ServicesMenuItem> items(bool hasBackgroundSessions) {
    using K = ServicesMenuItem::Kind;
    std::vector<ServicesMenuItem> out{{K::newTerminal, localized("Новый терминал")}};
    if (hasBackgroundSessions) {
        out.push_back({K::backgroundSessions, localized("Сессии в фоне")});
    }
    const ServicesMenuItem rest[] = {
        {K::myMacs, localized("Мои компьютеры…")},
        {K::remoteAccess, localized("Доступ с телефона и компьютера…")},
        {K::separator, ""},
        {K::cleanup, localized("Освободить место…")},
        {K::diskUsage, localized("Что занимает место…")},
        {K::uninstall, localized("Удалить программу…")},
        {K::updates, localized("Обновления программ…")},
        {K::separator, ""},
        {K::systemPage, localized("Система")},
        {K::appsPage, localized("Программы")},
        {K::logPage, localized("Журнал")},
        {K::separator, ""},
        {K::guide, localized("Инструкция")},
    };
    out.insert(out.end(), std::begin(rest), std::end(rest));
    return out;
}

// `shown` returning true drops a session; the host's order is kept, and an empty input gives an
// empty result.
std::vector<TermSessionInfo> backgroundSessions(const std::vector<TermSessionInfo>& sessions,
                                                const std::function<bool(const std::string& id)>& shown) {
    std::vector<TermSessionInfo> out;
    for (const auto& s : sessions) {
        if (!shown(s.id)) {
            out.push_back(s);
        }
    }
    return out;
}

std::vector<TermSessionInfo> backgroundSessions(const Terminals& terminals) {
    return backgroundSessions(terminals.sessions(),
                              [&](const std::string& id) { return !terminals.panesOf(id).empty(); });
}

// Example: title "build" with foreground "make" gives "build — make"; without a foreground, just
// "build".
std::string sessionLabel(const TermSessionInfo& session) {
    if (!session.foreground) {
        return session.title;
    }
    return session.title + " \u2014 " + *session.foreground;
}

void requestSessionList(Terminals& terminals) {
    // The reply replaces the client's list, which the menu reads when it opens.
    terminals.listSessions([](const std::vector<TermSessionInfo>&) {});
}

void attachInNewWindow(Terminals& terminals, const std::string& id) {
    TerminalWindowSide* window = terminals.openWindow(false);
    // With no window there is nothing to attach to or show, so the call ends here.
    if (window == nullptr) {
        return;
    }
    auto panes = window->panes();
    // A window without panes is still shown, only without the session; the session always goes to
    // the first pane.
    if (!panes.empty()) {
        terminals.attachSession(*panes.front(), id, std::nullopt);
    }
    terminals.showWindow(*window);
}

} // namespace ServicesMenu

} // namespace welmo
