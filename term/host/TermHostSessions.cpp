// Host sessions: the program on its terminal, its screen copy, what the shell reports about
// its commands and title, and the fan-out of its output to the attached clients.
#include "RemoteCore/TermVersion.hpp"
#include "core/common/Uuid.hpp"
#include "platform/Folders.hpp"
#include "platform/Pty.hpp"
#include "term/host/OutputMarks.hpp"
#include "term/host/TermHost.hpp"
#include "term/shell/ShellIntegration.hpp"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <cctype>
#include <locale.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

namespace welmo {
namespace {

using Steady = std::chrono::steady_clock;

// A command is typed once the shell's line editor reads the keys: typed before, while the terminal
// still echoes, it would show twice, once from the terminal and once from the editor. A shell
// without a line editor never stops the echo; it gets the command after this long.
constexpr auto kLineEditorWait = std::chrono::seconds(3);
constexpr auto kLineEditorPoll = std::chrono::milliseconds(10);

std::string lastComponent(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The screen holds at most this much; the terminal's own size fields hold 16 bits.
int64_t clampCols(int64_t cols) {
    return std::clamp<int64_t>(cols, 1, term::Terminal::kMaxColumns);
}
int64_t clampRows(int64_t rows) {
    return std::clamp<int64_t>(rows, 1, term::Terminal::kMaxRows);
}

bool isDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The language of the current locale when LANG is not set: LC_ALL, then LC_MESSAGES.
std::string languageCode(const std::map<std::string, std::string>& env) {
    for (const char* name : {"LC_ALL", "LC_MESSAGES"}) {
        auto it = env.find(name);
        if (it != env.end() && !it->second.empty()) {
            std::string code;
            for (char c : it->second) {
                if (!std::isalpha(static_cast<unsigned char>(c))) {
                    break;
                }
                code += char(std::tolower(static_cast<unsigned char>(c)));
            }
            return code;
        }
    }
    return "";
}

} // namespace

TermHost::Session::Session(std::string sessionId, int64_t c, int64_t r)
    : id(std::move(sessionId)), created(Clock::now()), cols(c), rows(r) {}

void TermHost::Session::resize(int64_t c, int64_t r) {
    if (c < 1 || r < 1) {
        return;
    }
    c = clampCols(c);
    r = clampRows(r);
    if (c == cols && r == rows) {
        return;
    }
    cols = c;
    rows = r;
    mirror->terminal->resize(int(c), int(r));
    int terminal = process->terminalDescriptor();
    if (terminal >= 0) {
        platform::pty()->setWindowSize(terminal, uint16_t(c), uint16_t(r));
    }
}

std::string TermHost::Session::title() const {
    if (fixedTitle) {
        return *fixedTitle;
    }
    if (oscTitle && !oscTitle->empty()) {
        return *oscTitle;
    }
    const passwd* pw = ::getpwuid(::getuid());
    std::string shell = pw && pw->pw_shell && pw->pw_shell[0] ? pw->pw_shell : "/bin/zsh";
    return lastComponent(shell);
}

std::optional<std::string> TermHost::Session::foreground() const {
    int terminal = process->terminalDescriptor();
    if (terminal < 0) {
        return std::nullopt;
    }
    auto pty = platform::pty();
    pid_t group = pty->foregroundGroup(terminal);
    if (group < 1 || group == process->pid()) {
        return std::nullopt;
    }
    return pty->processName(group).value_or("?");
}

TermSessionInfo TermHost::Session::info() const {
    TermSessionInfo i;
    i.id = id;
    i.title = title();
    i.cwd = cwd;
    i.pid = process->pid();
    i.created = created;
    i.cols = cols;
    i.rows = rows;
    i.clients = clients;
    i.foreground = foreground();
    return i;
}

std::vector<TermSessionInfo> TermHost::sessionList() const {
    std::vector<TermSessionInfo> list;
    for (const auto& id : order_) {
        if (auto it = sessions_.find(id); it != sessions_.end()) {
            list.push_back(it->second->info());
        }
    }
    return list;
}

TermHost::Session* TermHost::session(const std::string& id) {
    auto it = sessions_.find(id);
    return it == sessions_.end() ? nullptr : it->second.get();
}

std::string TermHost::newSessionId() const {
    // Eight hexadecimal digits can clash; a live id is never handed out twice.
    for (;;) {
        std::string id = uuidString().substr(0, 8);
        std::transform(id.begin(), id.end(), id.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
        if (!sessions_.count(id)) {
            return id;
        }
    }
}

bool TermHost::localeInstalled(const std::string& name) {
    locale_t locale = ::newlocale(LC_ALL_MASK, name.c_str(), locale_t(0));
    if (!locale) {
        return false;
    }
    ::freelocale(locale);
    return true;
}

std::vector<std::string> TermHost::environmentFrom(std::map<std::string, std::string> env,
                                                   const std::map<std::string, std::string>& integration,
                                                   const std::string& home) {
    for (const auto& [name, value] : integration) {
        env[name] = value;
    }
    for (const char* name :
         {"TERM_SESSION_ID", "ITERM_SESSION_ID", "TMUX", "STY", "XPC_SERVICE_NAME", "__CFBundleIdentifier"}) {
        env.erase(name);
    }
    env["TERM"] = "xterm-256color";
    env["COLORTERM"] = "truecolor";
    env["TERM_PROGRAM"] = "TovikWelmo";
    env["TERM_PROGRAM_VERSION"] = mainBundleVersions().shortVersion.value_or("dev");
    if (!env.count("LANG")) {
        // A locale the system lacks would leave the shell in plain ASCII: fall back to C.UTF-8.
        std::string wanted = languageCode(env) == "ru" ? "ru_RU.UTF-8" : "en_US.UTF-8";
        env["LANG"] = localeInstalled(wanted) ? wanted : "C.UTF-8";
    }
    if (!env.count("HOME")) {
        env["HOME"] = home;
    }
    std::vector<std::string> out;
    out.reserve(env.size());
    for (const auto& [name, value] : env) {
        out.push_back(name + "=" + value);
    }
    return out;
}

std::vector<std::string> TermHost::environment(const std::string& forShell) const {
    std::map<std::string, std::string> own;
    for (char** e = environ; e && *e; ++e) {
        std::string entry = *e;
        size_t eq = entry.find('=');
        if (eq != std::string::npos && eq > 0) {
            own.emplace(entry.substr(0, eq), entry.substr(eq + 1));
        }
    }
    auto integration = ShellIntegration::environment(forShell, own);
    return environmentFrom(std::move(own), integration, platform::folders()->home());
}

std::shared_ptr<TermHost::Session> TermHost::createSession(std::optional<std::string> id,
                                                           std::optional<std::string> cwd,
                                                           std::optional<std::string> command, int64_t cols,
                                                           int64_t rows, const std::string& screen) {
    // A live session keeps its id: replacing it would orphan its program and lose its output.
    if (id && sessions_.count(*id)) {
        return nullptr;
    }
    std::string sessionId = id ? *id : newSessionId();
    auto session = std::make_shared<Session>(sessionId, clampCols(std::max<int64_t>(cols, 2)),
                                             clampRows(std::max<int64_t>(rows, 1)));
    std::string home = platform::folders()->home();
    session->cwd = cwd ? *cwd : home;
    session->process = std::make_shared<LocalProcess>(io_);
    session->mirror =
        std::make_unique<term::ScreenMirror>(int(session->cols), int(session->rows), kMirrorScrollback);
    if (!screen.empty()) {
        session->mirror->terminal->feed(screen);
    }
    sessions_[sessionId] = session;
    order_.push_back(sessionId);

    platform::PtyProgram program;
    program.executable = shell;
    std::string base = lastComponent(shell);
    if (command && !command->empty()) {
        program.arguments = {"-c", *command};
        program.argumentZero = "-" + base;
    } else if (auto arguments = ShellIntegration::bashArguments(shell)) {
        program.arguments = *arguments;
        program.argumentZero = base;
    } else {
        program.argumentZero = "-" + base;
    }
    program.environment = environment(shell);
    // A folder that is not there would fail the start; the program starts at home instead.
    program.directory = isDirectory(*session->cwd) ? *session->cwd : home;
    program.cols = uint16_t(session->cols);
    program.rows = uint16_t(session->rows);

    std::weak_ptr<Session> weak = session;
    // The screen copy follows the program read by read, the clients piece by piece.
    session->process->onRead = [weak](std::string_view bytes) {
        if (auto s = weak.lock()) {
            s->mirror->terminal->feed(bytes);
            s->dirty = true;
        }
    };
    session->process->onData = [this, weak](std::string_view chunk) {
        if (auto s = weak.lock()) {
            sessionOutput(*s, chunk);
        }
    };
    session->process->onEnd = [this, sessionId](std::optional<int32_t> exitCode) {
        sessionEnded(sessionId, exitCode);
    };
    if (!session->process->start(program)) {
        // Nothing runs in it: the session ends at once, after the replies to its creator.
        post([this, sessionId, weak] {
            if (auto s = weak.lock(); s && sessions_.count(sessionId) && sessions_[sessionId] == s) {
                sessionEnded(sessionId, std::nullopt);
            }
        });
    }
    return session;
}

void TermHost::sessionOutput(Session& session, std::string_view chunk) {
    auto found = session.outputScanner.read(chunk);
    if (session.pendingCommand && found.prompt) {
        std::string id = session.id;
        auto giveUp = Steady::now() + kLineEditorWait;
        post([this, id, giveUp] { typePendingCommand(id, giveUp); });
    }
    for (const auto& mark : found.marks) {
        if (mark.kind == OutputMarks::CommandMark::Kind::commandStart) {
            session.commandStart = Steady::now();
            session.commandLine = mark.command;
        } else if (session.commandStart) {
            CommandFinished finished;
            finished.session = session.id;
            finished.title = session.title();
            finished.command = session.commandLine;
            finished.exitCode = mark.exitCode;
            finished.duration = std::chrono::duration<double>(Steady::now() - *session.commandStart).count();
            session.commandStart.reset();
            session.commandLine.reset();
            if (onCommandFinished) {
                onCommandFinished(finished);
            }
        }
    }
    if (auto& title = found.title) {
        if (!session.oscTitle || session.oscTitle->empty() || *title != *session.oscTitle) {
            session.oscTitle = std::move(*title);
            TermMessage notice{"title"};
            notice.session = session.id;
            notice.title = session.title();
            broadcast(notice);
        }
    }
    sendOutput(session, chunk);
}

void TermHost::sendOutput(Session& session, std::string_view bytes) {
    std::shared_ptr<Bytes> units;
    bool slowed = false;
    for (const auto& [key, client] : clients_) {
        if (!client->attached.count(session.id)) {
            continue;
        }
        if (client->catchesUp &&
            (client->behind.count(session.id) || client->connection->queuedBytes() > kBehindBytes)) {
            if (client->behind.empty()) {
                ClientKey k = key;
                client->connection->whenDrained([this, k] { catchUp(k); });
            }
            // A remote link catches up from the screen copy rather than slow the program.
            client->behind.insert(session.id);
            continue;
        }
        if (!units) {
            units = std::make_shared<Bytes>();
            TermFrame::appendDataUnits(*units, TermFrame::Kind::output, session.id, bytesOf(bytes));
        }
        client->connection->sendEncoded(units);
        // A remote link never holds the program back: what it cannot take it catches up on later,
        // so a device that stops reading costs the other viewers nothing.
        slowed = slowed || (!client->catchesUp && client->connection->backlogged());
    }
    // A local client that reads more slowly than the program writes slows the program, as a
    // terminal would, rather than be dropped; one that reads nothing is closed after its stall time.
    if (slowed) {
        session.process->pauseOutput();
    }
}

void TermHost::resumeOutput() {
    for (auto& [id, session] : sessions_) {
        if (!session->process->outputPaused()) {
            continue;
        }
        bool room = std::none_of(clients_.begin(), clients_.end(), [&](const auto& entry) {
            return !entry.second->catchesUp && entry.second->attached.count(id) &&
                   entry.second->connection->backlogged();
        });
        if (room) {
            session->process->resumeOutput();
        }
    }
}

void TermHost::catchUp(ClientKey key) {
    auto it = clients_.find(key);
    if (it == clients_.end()) {
        return;
    }
    Client& client = *it->second;
    // The screen copy is ahead of the clients by what is gathered: that goes to the others first,
    // while this client still skips it, so that it is not sent here once more after the screen.
    for (const auto& id : std::vector<std::string>(client.behind.begin(), client.behind.end())) {
        if (auto session = sessions_.find(id); session != sessions_.end()) {
            session->second->process->deliverGathered();
        }
    }
    auto behind = std::move(client.behind);
    client.behind.clear();
    for (const auto& id : behind) {
        auto session = sessions_.find(id);
        if (session != sessions_.end() && client.attached.count(id)) {
            sendScreen(client, *session->second, true);
        }
    }
}

std::vector<size_t> TermHost::clientQueuedBytes() const {
    std::vector<size_t> queued;
    for (const auto& [key, client] : clients_) {
        queued.push_back(client->connection->queuedBytes());
    }
    std::sort(queued.rbegin(), queued.rend());
    return queued;
}

void TermHost::sessionEnded(const std::string& id, std::optional<int32_t> exitCode) {
    if (shuttingDown_) {
        return;
    }
    if (auto it = sessions_.find(id); it != sessions_.end()) {
        recordEnded(*it->second);
    }
    TermMessage exited{"exited"};
    exited.session = id;
    exited.exitCode = exitCode;
    broadcast(exited);
    for (auto& [key, client] : clients_) {
        client->attached.erase(id);
    }
    sessions_.erase(id);
    order_.erase(std::remove(order_.begin(), order_.end(), id), order_.end());
    idleSince_ = Steady::now();
}

void TermHost::typePendingCommand(const std::string& id, Steady::time_point giveUp) {
    auto it = sessions_.find(id);
    if (it == sessions_.end() || !it->second->pendingCommand) {
        return;
    }
    if (it->second->process->echoesInput() && Steady::now() < giveUp) {
        auto timer = std::make_shared<boost::asio::steady_timer>(io_, kLineEditorPoll);
        timer->async_wait([this, timer, id, giveUp](boost::system::error_code ec) {
            if (!ec) {
                typePendingCommand(id, giveUp);
            }
        });
        return;
    }
    std::string command = *it->second->pendingCommand + "\r";
    it->second->pendingCommand.reset();
    it->second->process->send(command);
}

} // namespace welmo
