/*
 * Starts and talks to a terminal host over its Unix socket. It checks whether a host answers,
 * spawns a detached one, asks a running host for its version and sessions, and saves each
 * session's screen, command and directory to a session store. Each exchange runs on a
 * `PrivateLink`'s own thread: the connection says hello, answers "welcome" with "list", and reads
 * the "sessions" reply. The frame handler fills a shared `Cells` under its mutex while the calling
 * thread waits on a `Signal` until the handler, a host close or the deadline ends the wait.
 */
#include "term/client/TermHostLauncher.hpp"

#include "platform/Folders.hpp"
#include "platform/ProcessInfo.hpp"
#include "platform/Spawn.hpp"
#include "term/client/TermConnection.hpp"
#include "term/host/ShellWords.hpp"
#include "term/host/TermSessionStore.hpp"

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <pthread.h>
#include <set>
#include <spawn.h>
#include <thread>

// Passed to `posix_spawn` so the host inherits the caller's environment.
extern char** environ;

namespace welmo::TermHostLauncher {
namespace {

using Steady = std::chrono::steady_clock;

// A counting semaphore that a waiter gives up on at a deadline.
class Signal {
  public:
    // A post counts even when no one waits yet, so a reply that lands before `waitUntil` is not
    // lost.
    void post() {
        std::lock_guard lock(mutex_);
        ++count_;
        changed_.notify_all();
    }
    void waitUntil(Steady::time_point deadline) {
        std::unique_lock lock(mutex_);
        // The predicate guards against spurious wakeups. On timeout the count is left as it is,
        // and the waiter is not told which way the wait ended: callers look at their cells
        // instead.
        if (changed_.wait_until(lock, deadline, [this] { return count_ > 0; })) {
            --count_;
        }
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
};

// A serial queue of one call's own, with the connection it reads on. The connection closes and
// ends before the queue does.
class PrivateLink {
  public:
    // The work guard keeps `io_.run()` from returning while nothing is queued. `name` must outlive
    // the thread, which holds for the string literals passed here.
    explicit PrivateLink(const char* name) : guard_(boost::asio::make_work_guard(io_)) {
        thread_ = std::thread([this, name] {
            pthread_setname_np(pthread_self(), name);
            io_.run();
        });
    }
    // The connection is closed while the thread still runs. Then the guard is dropped and the
    // context stopped so `run()` returns, and `join` waits for the thread. `connection_`, declared
    // last, is destroyed before `io_`.
    ~PrivateLink() {
        close();
        guard_.reset();
        io_.stop();
        thread_.join();
    }
    PrivateLink(const PrivateLink&) = delete;
    PrivateLink& operator=(const PrivateLink&) = delete;

    // Kept so that `close()` and the destructor can reach the connection; a second call replaces
    // the first.
    std::shared_ptr<TermConnection> connect(const std::string& path, std::chrono::milliseconds timeout) {
        connection_ = TermConnection::connect(path, io_.get_executor(), timeout);
        return connection_;
    }
    void close() {
        if (connection_) {
            connection_->close();
        }
    }

  private:
    boost::asio::io_context io_;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard_;
    std::thread thread_;
    std::shared_ptr<TermConnection> connection_;
};

// Takes fractional seconds: `after(1.5)` is now plus 1500 ms.
Steady::time_point after(double seconds) {
    return Steady::now() +
           std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(seconds));
}

// What is left of the time until the deadline; a connect gets at least a moment.
std::chrono::milliseconds until(Steady::time_point deadline) {
    // Example: a deadline 30 ms past gives -30 ms, raised to 1 ms, so a late connect is still
    // tried briefly rather than given a zero or negative timeout.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now());
    return std::max(left, std::chrono::milliseconds(1));
}

// A host of this user accepts connections on the path within the time given.
bool hostAnswers(const std::string& path, std::chrono::milliseconds timeout) {
    // This context never runs. That is enough, since `connect` does not start reading: only the
    // connect itself is tested, and a listener of another user also gives false.
    boost::asio::io_context io;
    auto connection = TermConnection::connect(path, io.get_executor(), timeout);
    if (!connection) {
        return false;
    }
    connection->close();
    return true;
}

// Runs `<toolPath> term-host` in a new session with stdin, stdout and stderr on /dev/null. True
// means only that the process was spawned, not that it listens yet.
bool spawnHost(const std::string& toolPath) {
    const std::vector<std::string> words{toolPath, "term-host"};
    auto argv = platform::spawnStrings(words);
    posix_spawn_file_actions_t actions;
    if (::posix_spawn_file_actions_init(&actions) != 0) {
        return false;
    }
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    platform::SpawnAttributes attributes(POSIX_SPAWN_SETSID);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, toolPath.c_str(), &actions, attributes.get(), argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    return rc == 0;
}

// Takes a weak pointer because the handlers that call this are owned by the connection itself.
// Once the connection is gone, the message is silently skipped.
void sendControl(const std::weak_ptr<TermConnection>& weak, TermMessage message) {
    if (auto connection = weak.lock()) {
        connection->send(TermFrame::control(std::move(message)));
    }
}

// Starts the connection, says hello as `client` and waits until the cells are done, the host
// closes or the limit passes.
template <class Cells>
void greetAndWait(TermConnection& connection, const std::shared_ptr<Cells>& cells, const char* client,
                  Steady::time_point deadline) {
    // Set before `start`, as the connection requires. A host that hangs up then ends the wait at
    // once instead of at the deadline.
    connection.onClose = [cells] { cells->done.post(); };
    connection.start();
    TermMessage hello{"hello"};
    hello.client = client;
    connection.send(TermFrame::control(hello));
    cells->done.waitUntil(deadline);
}

} // namespace

// The first check may use the whole limit, and the polling after a spawn gets a fresh limit. With
// `limit` 2, the call can take about 4 s.
bool ensureRunning(const std::string& toolPath, const std::string& socketPath, double limit) {
    // A host that takes no connection within the limit counts as none.
    if (hostAnswers(socketPath, until(after(limit)))) {
        return true;
    }
    if (!spawnHost(toolPath)) {
        return false;
    }
    auto deadline = after(limit);
    while (Steady::now() < deadline) {
        // Each attempt's timeout shrinks to the time left, so no attempt runs past the deadline by
        // more than the 1 ms floor.
        if (hostAnswers(socketPath, until(deadline))) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// Nothing when the host cannot be reached or sends no "sessions" reply before the deadline.
// `version` comes from the welcome's `client` field and may be absent.
std::optional<ProbeResult> probe(const std::string& socketPath, double limit) {
    struct Cells {
        std::mutex lock;
        std::optional<std::string> version;
        std::optional<int64_t> count;
        std::vector<std::string> foreground;
        std::vector<std::string> ids;
        Signal done;
    };
    auto cells = std::make_shared<Cells>();
    auto deadline = after(limit);
    PrivateLink link("term.probe");
    auto connection = link.connect(socketPath, until(deadline));
    if (!connection) {
        return std::nullopt;
    }
    std::weak_ptr<TermConnection> weak = connection;
    connection->onFrame = [cells, weak](TermFrame frame) {
        if (frame.kind != TermFrame::Kind::control) {
            return;
        }
        if (frame.message.op == "welcome") {
            {
                std::lock_guard guard(cells->lock);
                cells->version = frame.message.client;
            }
            sendControl(weak, TermMessage{"list"});
        } else if (frame.message.op == "sessions") {
            {
                std::lock_guard guard(cells->lock);
                // A reply without a list counts as zero sessions, so it still yields a result.
                cells->count = frame.message.sessions ? int64_t(frame.message.sessions->size()) : 0;
                for (const auto& s : frame.message.sessions.value_or(std::vector<TermSessionInfo>{})) {
                    cells->ids.push_back(s.id);
                    if (s.foreground) {
                        cells->foreground.push_back(*s.foreground);
                    }
                }
            }
            cells->done.post();
        }
    };
    greetAndWait(*connection, cells, "probe", deadline);
    link.close();
    std::lock_guard guard(cells->lock);
    // Only a "sessions" reply sets `count`, so its absence means the host did not answer in time.
    if (!cells->count) {
        return std::nullopt;
    }
    return ProbeResult{cells->version, *cells->count, cells->foreground, cells->ids};
}

namespace {

// The saved form of a session of an older host, from the processes below its shell.
SavedSession capturedSession(const TermSessionInfo& info) {
    // The newest direct child of the shell, by start time, is taken as its foreground program. Its
    // command is kept only when the host reports a foreground. The working directory is read live
    // from the shell process and falls back to the host's report.
    auto processes = platform::processInfo();
    SavedSession saved;
    saved.id = info.id;
    saved.cols = info.cols;
    saved.rows = info.rows;
    std::optional<int32_t> candidate;
    uint64_t latest = 0;
    std::vector<std::pair<int32_t, int32_t>> parents; // pid, parent
    for (int32_t pid : processes->allPids()) {
        auto basics = processes->basics(pid);
        if (!basics) {
            continue;
        }
        parents.emplace_back(pid, basics->ppid);
        // Ties keep the earlier pid in `allPids` order. Example: children started at 100 and 250
        // give the one at 250.
        if (basics->ppid == info.pid && (!candidate || basics->startTime > latest)) {
            candidate = pid;
            latest = basics->startTime;
        }
    }
    if (info.foreground && candidate) {
        // Typed again in the next host: the candidate's own arguments, quoted, never the joined text.
        if (auto line = processes->commandLine(*candidate)) {
            saved.command = ShellWords::quote(line->arguments);
        }
    }
    // `command` is set only after a candidate was found, so dereferencing `candidate` here is
    // sound.
    if (saved.command) {
        std::vector<int32_t> pids{*candidate};
        // Only direct children of the candidate are searched, not deeper descendants.
        for (const auto& [pid, parent] : parents) {
            if (parent == *candidate) {
                pids.push_back(pid);
            }
        }
        saved.claudeSession = TermSessionStore::claudeSessionID(pids, platform::folders()->home());
    }
    saved.cwd = TermSessionStore::processDirectory(info.pid);
    if (!saved.cwd) {
        saved.cwd = info.cwd;
    }
    return saved;
}

} // namespace

// The host lists its sessions, and each one with a valid id is attached. The first output frame of
// each session is kept as its screen, and every output frame is answered with "detach". False when
// no list arrived or any screen is missing; nothing is saved then.
bool capture(const std::string& socketPath, const TermSessionStore& store, double limit) {
    struct Cells {
        std::mutex lock;
        std::optional<std::vector<TermSessionInfo>> sessions;
        std::map<std::string, std::string> screens;
        std::set<std::string> pending;
        Signal done;
    };
    auto cells = std::make_shared<Cells>();
    auto deadline = after(limit);
    PrivateLink link("term.capture");
    auto connection = link.connect(socketPath, until(deadline));
    if (!connection) {
        return false;
    }
    std::weak_ptr<TermConnection> weak = connection;
    connection->onFrame = [cells, weak](TermFrame frame) {
        if (frame.kind == TermFrame::Kind::control && frame.message.op == "welcome") {
            sendControl(weak, TermMessage{"list"});
        } else if (frame.kind == TermFrame::Kind::control && frame.message.op == "sessions") {
            std::vector<TermSessionInfo> list;
            // An id of another form would name a file of its choosing in the store.
            for (auto& s : frame.message.sessions.value_or(std::vector<TermSessionInfo>{})) {
                if (TermSessionStore::isSessionID(s.id)) {
                    list.push_back(std::move(s));
                }
            }
            {
                std::lock_guard guard(cells->lock);
                // Every session is marked pending before any "attach" is sent.
                cells->sessions = list;
                for (const auto& s : list) {
                    cells->pending.insert(s.id);
                }
            }
            // With no sessions no output will come, so the wait ends here.
            if (list.empty()) {
                cells->done.post();
            }
            for (const auto& s : list) {
                TermMessage attach{"attach"};
                attach.session = s.id;
                sendControl(weak, attach);
            }
        } else if (frame.kind == TermFrame::Kind::output) {
            bool wasPending = false;
            size_t left = 0;
            {
                std::lock_guard guard(cells->lock);
                // Only the first output of a pending session is kept. Later frames, and frames for
                // sessions never listed, still send "detach".
                wasPending = cells->pending.erase(frame.session) > 0;
                if (wasPending) {
                    cells->screens[frame.session] = std::string(frame.bytes.begin(), frame.bytes.end());
                    left = cells->pending.size();
                }
            }
            TermMessage detach{"detach"};
            detach.session = frame.session;
            sendControl(weak, detach);
            if (wasPending && left == 0) {
                cells->done.post();
            }
        }
    };
    // The hello names this client "keeper", where `probe` sends "probe".
    greetAndWait(*connection, cells, "keeper", deadline);
    // The last "detach" requests go out meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    link.close();

    std::lock_guard guard(cells->lock);
    if (!cells->sessions || !cells->pending.empty()) {
        return false;
    }
    std::vector<SavedSession> saved;
    for (const auto& info : *cells->sessions) {
        // Runs on the caller's thread after the link closed, reading the processes as they are
        // now.
        saved.push_back(capturedSession(info));
    }
    store.save(saved, cells->screens);
    return true;
}

} // namespace welmo::TermHostLauncher
