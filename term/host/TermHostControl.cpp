// The control protocol: what a client may ask of the host, and what it hears back.
#include "RemoteCore/TermVersion.hpp"
#include "platform/Pty.hpp"
#include "term/host/TermHost.hpp"

#include <signal.h>

namespace welmo {

namespace {

// A client's name only labels it.
constexpr size_t kMaxClientName = 256;

} // namespace

void TermHost::reply(Client& client, TermMessage message) {
    client.connection->send(TermFrame::control(std::move(message)));
}

// The frame is encoded once and the same bytes are shared by every recipient; a message naming a
// session reaches only the clients attached to it, one without a session reaches every client.
void TermHost::broadcast(const TermMessage& message) {
    auto frame = std::make_shared<Bytes>();
    TermFrame::control(message).appendWireUnits(*frame);
    for (const auto& [key, client] : clients_) {
        if (!message.session || client->attached.count(*message.session)) {
            client->connection->sendEncoded(frame);
        }
    }
}

// Each op is answered in the order of its replies on this client's connection; detach, resize,
// kill and rename on a session that is not there are dropped without an error, while an op not
// listed here gets an error reply.
void TermHost::handleControl(const TermMessage& m, Client& client) {
    const std::string& op = m.op;
    if (op == "hello") {
        client.name = TermSessionStore::cutText(m.client.value_or("?"), kMaxClientName);
        // A remote link skips output it cannot take and catches up from the screen later, so it
        // may stay unread far longer than a local client before being closed.
        if (client.name == kRemoteClient) {
            client.catchesUp = true;
            client.connection->setStallTimeout(kRemoteStallTimeout);
        }
        TermMessage welcome{"welcome"};
        welcome.client = termVersionString();
        welcome.version = 1;
        reply(client, std::move(welcome));
    } else if (op == "list") {
        TermMessage list{"sessions"};
        list.sessions = sessionList();
        reply(client, std::move(list));
    } else if (op == "create") {
        // No folder that long can be entered; the session starts at home as for a missing one.
        auto cwd = m.cwd && m.cwd->size() <= TermSessionStore::maxFolderBytes ? m.cwd : std::nullopt;
        // With no id asked for, createSession picks a fresh one and always returns a session, so
        // the dereference below holds; absent sizes mean an 80 by 24 terminal.
        auto session =
            createSession(std::nullopt, cwd, m.command, m.cols.value_or(80), m.rows.value_or(24), "");
        TermMessage created{"created"};
        created.session = session->id;
        reply(client, std::move(created));
        // The creator hears "created" first, then "attached" and the screen from attach.
        attach(client, *session);
    } else if (op == "attach") {
        auto it = m.session ? sessions_.find(*m.session) : sessions_.end();
        if (it == sessions_.end()) {
            TermMessage error{"error"};
            error.error = "no such session";
            error.session = m.session;
            reply(client, std::move(error));
            return;
        }
        // Both sizes are needed; resize itself ignores values under 1 and an unchanged size.
        if (m.cols && m.rows) {
            it->second->resize(*m.cols, *m.rows);
        }
        attach(client, *it->second);
    } else if (op == "detach") {
        // Only a real detach lowers the count, so a repeated detach cannot drive it below the
        // number of clients attached.
        if (m.session && client.attached.erase(*m.session) > 0) {
            if (auto it = sessions_.find(*m.session); it != sessions_.end()) {
                --it->second->clients;
            }
            // This client may have been the backlogged one that paused the program, so paused
            // programs are checked again.
            resumeOutput();
        }
    } else if (op == "resize") {
        // Only a client attached to the session may resize it.
        if (m.session && m.cols && m.rows && client.attached.count(*m.session)) {
            if (auto it = sessions_.find(*m.session); it != sessions_.end()) {
                it->second->resize(*m.cols, *m.rows);
            }
        }
    } else if (op == "kill") {
        if (m.session && sessions_.count(*m.session)) {
            kill(*m.session);
        }
    } else if (op == "rename") {
        if (m.session && m.title && sessions_.count(*m.session)) {
            rename(*m.session, *m.title);
        }
    } else {
        TermMessage error{"error"};
        error.error = "unknown op " + op;
        reply(client, std::move(error));
    }
}

void TermHost::attach(Client& client, Session& session) {
    // A repeated attach resends the screen but does not count the client twice.
    if (client.attached.insert(session.id).second) {
        ++session.clients;
    }
    TermMessage attached{"attached"};
    attached.session = session.id;
    attached.cols = session.cols;
    attached.rows = session.rows;
    attached.title = session.title();
    attached.sessions = std::vector<TermSessionInfo>{session.info()};
    reply(client, std::move(attached));

    // The full screen sent next supersedes any output this client skipped for the session.
    client.behind.erase(session.id);
    sendScreen(client, session);

    // A full-screen program redraws itself for the newcomer.
    int terminal = session.process->terminalDescriptor();
    auto pty = platform::pty();
    pid_t group = terminal >= 0 ? pty->foregroundGroup(terminal) : -1;
    if (group > 0) {
        pty->signalGroup(group, SIGWINCH);
    }
}

void TermHost::sendScreen(Client& client, Session& session, bool catchingUp) {
    // A new client gets the snapshot; a catching-up one gets the catch-up form for a terminal
    // already in the state of its last output.
    std::string snapshot = catchingUp ? session.mirror->catchUp(kSnapshotScrollback)
                                      : session.mirror->snapshot(kSnapshotScrollback);
    auto units = std::make_shared<Bytes>();
    TermFrame::appendDataUnits(*units, TermFrame::Kind::output, session.id, bytesOf(snapshot));
    client.connection->sendEncoded(std::move(units));
}

// SIGHUP goes to the group led by the session's program, and SIGKILL follows after killGrace if it
// still runs; the timer keeps itself alive through its own handler's capture.
void TermHost::kill(const std::string& id) {
    pid_t pid = sessions_.at(id)->process->pid();
    auto pty = platform::pty();
    pty->signalGroup(pid, SIGHUP);
    auto timer = std::make_shared<boost::asio::steady_timer>(io_, killGrace);
    timer->async_wait([this, timer, id, pid, pty](boost::system::error_code ec) {
        if (ec) {
            return;
        }
        // Only the very program that was asked to end, and only while it runs: its session may be
        // gone by now, and once it is collected its id may be another program's.
        auto it = sessions_.find(id);
        if (it != sessions_.end() && it->second->process->pid() == pid && !it->second->process->collected()) {
            pty->signalGroup(pid, SIGKILL);
        }
    });
}

void TermHost::rename(const std::string& id, const std::string& title) {
    Session& session = *sessions_.at(id);
    // An empty title drops the fixed one, so the title falls back to the program's reported title
    // or the shell's name.
    if (title.empty()) {
        session.fixedTitle.reset();
    } else {
        // Kept, shown to every client and saved: bounded like every field a client sets.
        session.fixedTitle = TermSessionStore::cutText(title, TermSessionStore::maxTitleBytes);
    }
    // Marked dirty so the next periodic save writes the new title.
    session.dirty = true;
    TermMessage notice{"title"};
    notice.session = id;
    notice.title = session.title();
    broadcast(notice);
}

} // namespace welmo
