/*
 * Acts as the client of a separate session host. It reaches or starts the host over a socket,
 * sends control messages, and routes each output frame to the panes showing that session. A pane
 * asking for a new session waits in pending_, in request order, until a created reply names its
 * session; it then joins views_, which maps session ids to the panes that show them. When the link
 * drops, the views are parked and waiting panes are told the host stopped. After a delay the
 * client reconnects, asks for the session list and reattaches the panes still in an open window.
 * It also tracks open windows and the hot-key window, and decides when the saved layout is
 * written.
 */
#include "Tovik_Welmo/terminal/model/Terminals.hpp"

#include "Tovik_Welmo/common/model/Localized.hpp"
#include "Tovik_Welmo/terminal/model/TerminalPane.hpp"
#include "Tovik_Welmo/terminal/model/TerminalWindowSide.hpp"

#include <algorithm>
#include <pwd.h>
#include <set>

namespace welmo {

namespace {

void removeFrom(std::vector<TerminalPane*>& list, const TerminalPane* pane) {
    // Erases every occurrence of the pane, and does nothing if it is absent.
    list.erase(std::remove(list.begin(), list.end(), pane), list.end());
}

std::string expandTilde(const std::string& path, const std::string& home) {
    // Example: "~/src" gives slash 1 and an empty name, so the result is home + "/src". A bare "~"
    // becomes home alone. Only a leading tilde is expanded.
    if (path.empty() || path[0] != '~') {
        return path;
    }
    size_t slash = path.find('/');
    std::string name = path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    std::string rest = slash == std::string::npos ? "" : path.substr(slash);
    if (name.empty()) {
        return home + rest;
    }
    // "~name" is that user's home, as the shell reads it; an unknown name stays as written.
    if (const passwd* pw = ::getpwnam(name.c_str()); pw != nullptr && pw->pw_dir != nullptr) {
        return pw->pw_dir + rest;
    }
    return path;
}

} // namespace

namespace {
// Main queue only, as every use of the client.
std::weak_ptr<Terminals> gShared;
} // namespace

std::shared_ptr<Terminals> Terminals::shared() {
    // Null once the owning shared_ptr is gone, because only a weak reference is kept.
    return gShared.lock();
}

void Terminals::setShared(std::weak_ptr<Terminals> terminals) {
    gShared = std::move(terminals);
}

std::shared_ptr<Terminals> Terminals::make(TerminalsEnvironment environment) {
    // Owning the client through a shared_ptr is what lets weak_from_this work in the callbacks
    // below.
    return std::shared_ptr<Terminals>(new Terminals(std::move(environment)));
}

Terminals::Terminals(TerminalsEnvironment environment) : env_(std::move(environment)) {}

Terminals::~Terminals() {
    if (connection_) {
        // Moving the link out first leaves connection_ empty while close runs. A close callback
        // arriving now therefore fails the match in connectionClosed.
        auto link = std::move(connection_);
        link->close();
    }
}

bool Terminals::connect() {
    // Calling this again is harmless: an existing link counts as success, and nothing is started
    // twice.
    if (connection_) {
        return true;
    }
    auto tool = env_.toolPath ? env_.toolPath() : std::nullopt;
    if (!tool) {
        return false;
    }
    std::string socket = env_.socketPath();
    if (!env_.ensureRunning(*tool, socket, kHostStartLimit)) {
        return false;
    }
    std::weak_ptr<Terminals> weak = weak_from_this();
    // The close of a connection that was replaced since must not touch the new one.
    auto self = std::make_shared<const TerminalLink*>(nullptr);
    auto link = env_.open(
        socket,
        [weak](TermFrame frame) {
            if (auto t = weak.lock()) {
                t->handleFrame(frame);
            }
        },
        [weak, self] {
            if (auto t = weak.lock()) {
                t->connectionClosed(*self);
            }
        });
    if (!link) {
        return false;
    }
    *self = link.get();
    connection_ = std::move(link);
    TermMessage hello{"hello"};
    auto name = env_.computerName ? env_.computerName() : std::nullopt;
    // An empty or missing computer name falls back to a fixed name.
    hello.client = "mac:" + (name && !name->empty() ? *name : std::string("Mac"));
    send(std::move(hello));
    return true;
}

void Terminals::send(TermMessage message) {
    if (connection_) {
        // Messages sent while unconnected are dropped without notice.
        connection_->send(TermFrame::control(std::move(message)));
    }
}

void Terminals::listSessions(std::function<void(const std::vector<TermSessionInfo>&)> completion) {
    if (!connection_) {
        // A host is only connected to when the probe finds one answering at the socket. Otherwise
        // the completion runs at once with an empty list.
        if (!env_.probe || !env_.probe(env_.socketPath()) || !connect()) {
            completion({});
            return;
        }
    }
    // Every waiter queued before the next sessions reply receives that same list.
    listWaiters_.push_back(std::move(completion));
    send(TermMessage{"list"});
}

const TermSessionInfo* Terminals::sessionInfo(const std::string& id) const {
    for (const auto& s : sessions_) {
        if (s.id == id) {
            // The pointer lives in sessions_, so the next sessions reply invalidates it.
            return &s;
        }
    }
    return nullptr;
}

TerminalProfile Terminals::profile(const std::optional<std::string>& id) const {
    return env_.profile ? env_.profile(id) : TerminalProfile::standard();
}

TerminalScheme Terminals::schemeInForce(const TerminalProfile& profile,
                                        const std::optional<std::string>& schemeOverride) const {
    return env_.schemeInForce ? env_.schemeInForce(profile, schemeOverride)
                              : TerminalScheme::builtIn().front();
}

void Terminals::applyColours(TerminalPane& pane, const TerminalProfile& profile) {
    pane.applyProfile(profile, schemeInForce(profile, pane.schemeOverride));
}

void Terminals::createSession(TerminalPane& pane, const TerminalProfile& profile,
                              const std::optional<std::string>& startFolder) {
    pane.terminals = weak_from_this();
    applyColours(pane, profile);
    // The host's created replies are matched to the front of pending_. Requests therefore have to
    // be answered in the order they were sent.
    pending_.push_back(&pane);
    auto [cols, rows] = pane.gridSize();
    TermMessage m{"create"};
    m.cols = cols;
    m.rows = rows;
    m.cwd = startFolder;
    if (!profile.command.empty()) {
        m.command = profile.command;
    }
    send(std::move(m));
}

void Terminals::attachSession(TerminalPane& pane, const std::string& id,
                              const std::optional<std::string>& profileID) {
    pane.terminals = weak_from_this();
    applyColours(pane, profile(profileID));
    // Unlike a created session, an attached id is known at once, so the pane joins views_ before
    // any reply.
    pane.session = id;
    views_[id].push_back(&pane);
    auto [cols, rows] = pane.gridSize();
    TermMessage m{"attach"};
    m.session = id;
    m.cols = cols;
    m.rows = rows;
    send(std::move(m));
}

void Terminals::closeSession(TerminalPane& pane, bool detach) {
    removeFrom(pending_, &pane);
    if (!pane.session) {
        return;
    }
    const std::string id = *pane.session;
    auto it = views_.find(id);
    if (it != views_.end()) {
        removeFrom(it->second, &pane);
    }
    TermMessage m{"detach"};
    m.session = id;
    // The host is asked to kill the session only when no other pane still shows it and detach is
    // false. Example: with two panes on one session, closing one only detaches it.
    if (it == views_.end() || it->second.empty()) {
        if (it != views_.end()) {
            views_.erase(it);
        }
        if (!detach) {
            m.op = "kill";
        }
    }
    send(std::move(m));
    layoutChanged();
}

std::optional<std::string> Terminals::workingDirectory(const TerminalProfile& profile,
                                                       const TerminalPane* pane) const {
    if (profile.directory == StartDirectory::reuse) {
        // With reuse, the start folder is the source pane's last known folder. Without a pane
        // there is none.
        return pane != nullptr ? pane->cwd : std::nullopt;
    }
    if (profile.directory == StartDirectory::path && !profile.directoryPath.empty()) {
        return expandTilde(profile.directoryPath, env_.homeFolder ? env_.homeFolder() : "");
    }
    return std::nullopt;
}

std::vector<TerminalPane*> Terminals::panesOf(const std::string& session) const {
    auto it = views_.find(session);
    return it == views_.end() ? std::vector<TerminalPane*>{} : it->second;
}

void Terminals::forget(TerminalPane& pane) {
    // The parked view maps are scrubbed too, so a reconnect that is still waiting never reaches a
    // forgotten pane.
    removeFrom(pending_, &pane);
    auto scrub = [&](Views& views) {
        for (auto it = views.begin(); it != views.end();) {
            removeFrom(it->second, &pane);
            it = it->second.empty() ? views.erase(it) : std::next(it);
        }
    };
    scrub(views_);
    for (auto& parked : parked_) {
        scrub(*parked);
    }
}

void Terminals::handleFrame(const TermFrame& frame) {
    switch (frame.kind) {
    case TermFrame::Kind::input:
        // Input frames travel only from client to host and are ignored here.
        return;
    case TermFrame::Kind::output: {
        auto it = views_.find(frame.session);
        if (it == views_.end() || it->second.empty()) {
            return;
        }
        std::string_view bytes(reinterpret_cast<const char*>(frame.bytes.data()), frame.bytes.size());
        // A copy: feeding may run callbacks of the pane, which must not disturb the walk.
        auto panes = it->second;
        for (TerminalPane* pane : panes) {
            pane->feed(bytes);
            // The accessibility notice is scheduled for every pane, while trigger processing runs
            // only for panes that have triggers.
            pane->scheduleAccessibilityNotice();
            if (pane->hasTriggers()) {
                pane->processOutput(bytes);
            }
        }
        return;
    }
    case TermFrame::Kind::control:
        handleControl(frame.message);
        return;
    }
}

void Terminals::handleControl(const TermMessage& m) {
    if (m.op == "created") {
        // A created reply without a session id, or with no pane waiting, is dropped and leaves
        // pending_ unchanged.
        if (!m.session || pending_.empty()) {
            return;
        }
        TerminalPane* pane = pending_.front();
        pending_.erase(pending_.begin());
        pane->session = m.session;
        views_[*m.session].push_back(pane);
        layoutChanged();
    } else if (m.op == "attached" || m.op == "title") {
        if (!m.session || !m.title) {
            return;
        }
        for (TerminalPane* pane : panesOf(*m.session)) {
            pane->hostTitle = *m.title;
            // Only the focused pane passes the host's title on to its window; every pane keeps it
            // and updates its badge.
            if (pane->isFocusedPane()) {
                pane->windowSide()->setTitle(*m.title);
            }
            pane->updateBadge();
        }
    } else if (m.op == "exited") {
        if (!m.session) {
            return;
        }
        // The panes are copied before the entry is erased, because removePane may close the window
        // and reach back into this client.
        auto panes = panesOf(*m.session);
        views_.erase(*m.session);
        for (TerminalPane* pane : panes) {
            if (TerminalWindowSide* side = pane->windowSide()) {
                side->removePane(*pane);
            }
        }
    } else if (m.op == "sessions") {
        sessions_ = m.sessions.value_or(std::vector<TermSessionInfo>{});
        // Observers run before the waiters, and both see the new sessions_.
        for (const auto& observer : sessionObservers_) {
            observer();
        }
        auto waiters = std::move(listWaiters_);
        // Clearing after the move gives a known empty list, so a waiter that asks again is queued
        // for the next reply.
        listWaiters_.clear();
        for (const auto& waiter : waiters) {
            waiter(sessions_);
        }
    }
}

void Terminals::connectionClosed(const TerminalLink* link) {
    // A close from a link that was already replaced, or from no link, is ignored.
    if (link == nullptr || connection_.get() != link) {
        return;
    }
    connection_.reset();
    auto old = std::make_shared<Views>(std::move(views_));
    views_.clear();
    auto waiting = std::move(pending_);
    pending_.clear();
    // A pane still waiting for its session will never get one: it hears that the host stopped.
    for (TerminalPane* pane : waiting) {
        if (inWindow(*pane)) {
            writeStoppedLine(*pane);
        }
    }
    // Nobody waits for a list that this connection will never bring.
    auto waiters = std::move(listWaiters_);
    listWaiters_.clear();
    for (const auto& waiter : waiters) {
        waiter({});
    }
    // Parking the old views lets forget reach these panes during the reconnect delay.
    parked_.push_back(old);
    std::weak_ptr<Terminals> weak = weak_from_this();
    env_.mainQueue->after(kReconnectDelay, [weak, old] {
        if (auto t = weak.lock()) {
            t->reconnect(old);
        }
    });
}

// A pane counts only while its window is open and the pane is still in that window's pane list.
bool Terminals::inWindow(const TerminalPane& pane) {
    TerminalWindowSide* side = pane.windowSide();
    if (side == nullptr || !side->isOpen()) {
        return false;
    }
    auto panes = side->panes();
    return std::find(panes.begin(), panes.end(), &pane) != panes.end();
}

void Terminals::reconnect(const std::shared_ptr<Views>& old) {
    // The old views are unparked here, and only panes still in a window are kept. If none remain,
    // nothing reconnects.
    parked_.erase(std::remove(parked_.begin(), parked_.end(), old), parked_.end());
    auto kept = std::make_shared<Views>();
    for (const auto& [id, panes] : *old) {
        std::vector<TerminalPane*> still;
        for (TerminalPane* pane : panes) {
            if (inWindow(*pane)) {
                still.push_back(pane);
            }
        }
        if (!still.empty()) {
            (*kept)[id] = std::move(still);
        }
    }
    if (kept->empty()) {
        return;
    }
    // An existing link is reused. If no link can be made, each kept pane gets the stopped line and
    // is dropped.
    if (!connection_ && !connect()) {
        for (const auto& [id, panes] : *kept) {
            for (TerminalPane* pane : panes) {
                writeStoppedLine(*pane);
            }
        }
        return;
    }
    parked_.push_back(kept);
    std::weak_ptr<Terminals> weak = weak_from_this();
    // The kept views stay parked until the next list reply, which reattaches them.
    listWaiters_.push_back([weak, kept](const std::vector<TermSessionInfo>& listed) {
        if (auto t = weak.lock()) {
            t->parked_.erase(std::remove(t->parked_.begin(), t->parked_.end(), kept), t->parked_.end());
            t->reattach(listed, *kept);
        }
    });
    send(TermMessage{"list"});
}

void Terminals::reattach(const std::vector<TermSessionInfo>& listed, const Views& kept) {
    std::set<std::string> ids;
    for (const auto& s : listed) {
        ids.insert(s.id);
    }
    for (const auto& [id, panes] : kept) {
        for (TerminalPane* pane : panes) {
            // A session missing from the host's list gets the stopped line in each of its panes. A
            // listed session has each pane's engine reset, joins views_ again and is attached with
            // the current grid size.
            if (ids.count(id) == 0) {
                writeStoppedLine(*pane);
                continue;
            }
            pane->resetEngine();
            views_[id].push_back(pane);
            auto [cols, rows] = pane->gridSize();
            TermMessage m{"attach"};
            m.session = id;
            m.cols = cols;
            m.rows = rows;
            send(std::move(m));
        }
    }
}

void Terminals::writeStoppedLine(TerminalPane& pane) {
    pane.feed(TerminalPaneRules::stoppedLine());
}

void Terminals::restore() {
    // Restoring happens only when a saved layout exists and no window is open yet.
    if (!env_.layout || !env_.layout->hasLayout() || !controllers_.empty()) {
        return;
    }
    std::weak_ptr<Terminals> weak = weak_from_this();
    listSessions([weak](const std::vector<TermSessionInfo>& sessions) {
        auto t = weak.lock();
        // Windows the owner opened meanwhile stay as they are, and so does the saved layout.
        if (!t || !t->env_.layout || !t->controllers_.empty()) {
            return;
        }
        // restoring_ stops every layoutChanged call during the rebuild from saving a half-built
        // layout; the single save follows.
        t->restoring_ = true;
        t->env_.layout->rebuild(sessions);
        t->restoring_ = false;
        t->env_.layout->save();
    });
}

TerminalWindowSide* Terminals::openWindow(bool hotkey) {
    // The host must be reachable before a window opens. On failure an alert is shown and nothing
    // is returned.
    if (!connect()) {
        if (env_.windows) {
            env_.windows->alert(
                localized("Терминал не запустился"),
                localized("Не удалось запустить сервер сессий Tovik Welmo (tovwelmo term-host)."));
        }
        return nullptr;
    }
    if (!env_.windows) {
        return nullptr;
    }
    TerminalWindowSide* window = env_.windows->makeWindow(hotkey);
    if (window != nullptr) {
        controllers_.push_back(window);
    }
    // The appearance observer is registered once, on the first window opened with an observer
    // available.
    if (!appearanceObserved_ && env_.observeAppearance) {
        appearanceObserved_ = true;
        std::weak_ptr<Terminals> weak = weak_from_this();
        Scheduler* queue = env_.mainQueue;
        env_.observeAppearance([weak, queue] {
            auto reapply = [weak] {
                if (auto t = weak.lock()) {
                    t->reapplySchemes();
                }
            };
            // Later, so that the whole change has landed before the panes ask which it is.
            if (queue != nullptr) {
                queue->post(reapply);
            } else {
                reapply();
            }
        });
    }
    return window;
}

void Terminals::reapplySchemes() {
    for (TerminalPane* pane : allPanes(controllers_)) {
        applyColours(*pane, profile(pane->profileID));
    }
}

void Terminals::showWindow(TerminalWindowSide& window) {
    if (env_.windows) {
        // This is switched back off by windowClosed once the last window closes.
        env_.windows->setRegularApplication(true);
    }
    window.show();
}

void Terminals::windowClosed(TerminalWindowSide& window) {
    controllers_.erase(std::remove(controllers_.begin(), controllers_.end(), &window), controllers_.end());
    layoutChanged();
    // The hot-key window is forgotten here, so the next toggle opens a new one.
    if (hotkeyController_ == &window) {
        hotkeyController_ = nullptr;
    }
    if (controllers_.empty() && env_.windows) {
        env_.windows->setRegularApplication(false);
    }
}

void Terminals::layoutChanged() {
    // The touched flag is set even while restoring, so terminating still saves afterwards.
    layoutTouched_ = true;
    if (!restoring_ && env_.layout) {
        env_.layout->save();
    }
}

void Terminals::terminating() {
    // A run that never touched a window leaves the saved layout for the next one to rebuild.
    if (layoutTouched_ && env_.layout) {
        env_.layout->save();
    }
}

void Terminals::addTab(TerminalWindowSide& anchor, TerminalWindowSide& window) {
    if (env_.windows) {
        env_.windows->addTab(anchor, window);
    }
}

void Terminals::newTab(TerminalWindowSide* window) {
    TerminalPane* source = window != nullptr ? window->focusedPane() : nullptr;
    TerminalWindowSide* added = openWindow(false);
    if (added == nullptr) {
        return;
    }
    // The focused pane of the source window chooses the profile and, with reuse, the start folder.
    auto profile = this->profile(source != nullptr ? source->profileID : std::nullopt);
    auto panes = added->panes();
    if (!panes.empty()) {
        createSession(*panes.front(), profile, workingDirectory(profile, source));
    }
    // The new window joins the source window as a tab only if that window is still open.
    if (window != nullptr && window->isOpen()) {
        addTab(*window, *added);
    }
    showWindow(*added);
}

TerminalWindowSide* Terminals::currentController() const {
    // The key window wins. Otherwise the first shown window in opening order is chosen.
    for (TerminalWindowSide* w : controllers_) {
        if (w->isKey()) {
            return w;
        }
    }
    for (TerminalWindowSide* w : controllers_) {
        if (w->isShown()) {
            return w;
        }
    }
    return nullptr;
}

void Terminals::toggleHotkeyWindow() {
    if (TerminalWindowSide* w = hotkeyController_) {
        // A hot-key window that is shown and key is hidden; in any other state it is shown. Its
        // sessions stay.
        if (w->isShown() && w->isKey()) {
            w->hideWindow();
        } else {
            showWindow(*w);
        }
        return;
    }
    TerminalWindowSide* window = openWindow(true);
    if (window == nullptr) {
        return;
    }
    hotkeyController_ = window;
    auto panes = window->panes();
    if (!panes.empty()) {
        createSession(*panes.front(), profile(std::nullopt), std::nullopt);
    }
    showWindow(*window);
}

std::vector<TerminalPane*> Terminals::allPanes(const std::vector<TerminalWindowSide*>& windows) {
    std::vector<TerminalPane*> out;
    for (const TerminalWindowSide* w : windows) {
        auto panes = w->panes();
        out.insert(out.end(), panes.begin(), panes.end());
    }
    return out;
}

void Terminals::openNewTerminal() {
    TerminalWindowSide* window = openWindow(false);
    if (window == nullptr) {
        return;
    }
    auto panes = window->panes();
    if (!panes.empty()) {
        createSession(*panes.front(), profile(std::nullopt), std::nullopt);
    }
    showWindow(*window);
}

void Terminals::attachTerminal(const std::string& id) {
    // Never starts a host: without one answering, the list comes back empty and nothing opens.
    std::weak_ptr<Terminals> weak = weak_from_this();
    listSessions([weak, id](const std::vector<TermSessionInfo>& sessions) {
        auto t = weak.lock();
        // Nothing opens when the client is gone or the id is missing from the list, including the
        // empty list returned when no host answers.
        if (!t || std::none_of(sessions.begin(), sessions.end(), [&](const auto& s) { return s.id == id; })) {
            return;
        }
        TerminalWindowSide* window = t->openWindow(false);
        if (window == nullptr) {
            return;
        }
        auto panes = window->panes();
        if (!panes.empty()) {
            t->attachSession(*panes.front(), id, std::nullopt);
        }
        t->showWindow(*window);
    });
}

} // namespace welmo
