#pragma once
// The session host: owns the shell sessions of the built-in terminal and serves them to any
// number of clients of this user over a Unix stream socket in the store folder. All its state
// lives on its serial queue "term.host": the listener, every client's reading side, the
// sessions' output and ends, and the timers.

#include "RemoteCore/TermFrame.hpp"
#include "RemoteCore/TermMessage.hpp"
#include "term/client/TermConnection.hpp"
#include "term/host/LocalProcess.hpp"
#include "term/host/OutputMarks.hpp"
#include "term/host/TermSessionStore.hpp"
#include "term/mirror/ScreenMirror.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace welmo {

struct TermHostError : std::runtime_error {
    enum class Kind { socket, alreadyRunning };
    Kind kind;
    int error = 0; // errno of a failed socket, bind or listen

    static TermHostError socket(int error);
    static TermHostError alreadyRunning();

  private:
    TermHostError(Kind kind, int error, const std::string& what);
};

class TermHost {
  public:
    struct CommandFinished {
        std::string session;
        std::string title;
        std::optional<std::string> command;
        std::optional<int32_t> exitCode;
        double duration = 0; // seconds from the command's start to its end
    };

    struct Client {
        std::shared_ptr<TermConnection> connection;
        std::string name = "?";
        std::set<std::string> attached;
        // A remote link is not sent more than it takes and never slows the program: past
        // `kBehindBytes` queued for it, its sessions' output is left out, and once its queue is
        // empty each such session's screen is sent afresh instead.
        bool catchesUp = false;
        std::set<std::string> behind;
    };

    class Session {
      public:
        Session(std::string id, int64_t cols, int64_t rows);

        std::string id;
        Date created;
        int64_t cols;
        int64_t rows;
        int64_t clients = 0;
        std::unique_ptr<term::ScreenMirror> mirror;
        std::optional<std::string> oscTitle;
        std::optional<std::string> fixedTitle;
        // The marks and titles the host follows, read across the program's reads.
        OutputMarks::Scanner outputScanner;
        std::optional<std::string> cwd;
        std::optional<std::chrono::steady_clock::time_point> commandStart;
        std::optional<std::string> commandLine;
        bool dirty = true;
        std::optional<std::string> pendingCommand;
        std::shared_ptr<LocalProcess> process;

        // Ignored unless both are at least 1 or when the size is unchanged; clamped to what the
        // screen can hold.
        void resize(int64_t cols, int64_t rows);
        std::string title() const;
        TermSessionInfo info() const;
        std::optional<std::string> foreground() const;
        // The snapshot as saved: without a sequence the program left unfinished, as another
        // program's output follows it when it is replayed.
        std::string savedScreen() const;
    };

    // How long the snapshot's scrollback and a new session's mirror reach.
    static constexpr size_t kSnapshotScrollback = 1000;
    static constexpr size_t kMirrorScrollback = 2000;
    // Output queued for a remote link beyond which it catches up from the screen copy instead.
    static constexpr size_t kBehindBytes = size_t(2) << 20;
    // A remote link whose device does not read holds back nothing and what is queued for it is
    // bounded, so it may wait long; the device's own transport decides when that ends.
    static constexpr std::chrono::minutes kRemoteStallTimeout{15};
    // The client name of the remote gateway's links.
    static constexpr std::string_view kRemoteClient = "remote";

    explicit TermHost(std::string socketPath);
    // Stops serving; must not run on the host queue.
    ~TermHost();
    TermHost(const TermHost&) = delete;
    TermHost& operator=(const TermHost&) = delete;

    // Set between construction and start.
    double idleExit = 0; // seconds; 0 or less: never
    std::function<void()> onIdleExit;
    std::string shell;
    std::function<void(const CommandFinished&)> onCommandFinished;
    // Where the sessions are saved for the next host; none switches saving and restoring off.
    std::optional<TermSessionStore> store;
    // The rhythm of the periodic save, and how long an ended session is kept for the final save.
    std::chrono::milliseconds savePeriod{10000};
    std::chrono::milliseconds endedKept{10000};
    // A save that failed is tried again after twice the wait of the one before, up to this.
    std::chrono::milliseconds saveRetryLimit{60000};
    // The rhythm of the idle rule, and how long a killed session's group has after SIGHUP.
    std::chrono::milliseconds idleTick{30000};
    std::chrono::milliseconds killGrace{3000};
    // How long a client may take nothing of what waits for it before it is closed.
    std::chrono::milliseconds clientStall{TermConnection::kStallTimeout};

    // Opens the socket and starts serving, from a thread other than the host queue. Throws
    // TermHostError, or std::system_error when the socket's folder cannot be made or used.
    void start();
    // Closes the listener (removing its socket file while it is still this host's), every
    // client and every session; synchronously on the host queue.
    void stop();
    // The final save before the process ends: every live session and those ended within the last
    // `endedKept`. Later saves and ends change nothing on disk. False when the save did not reach
    // the disk.
    bool saveForExit();

    const std::string& path() const { return path_; }

    // Runs `work` on the host queue and waits for its result; never from the queue itself.
    template <class Work> auto onQueue(Work work) -> decltype(work()) {
        std::packaged_task<decltype(work())()> task(std::move(work));
        auto result = task.get_future();
        post([&task] { task(); });
        return result.get();
    }

    // On the host queue.
    std::vector<TermSessionInfo> sessionList() const;
    size_t clientCount() const { return clients_.size(); }
    // Bytes queued for each client, largest first.
    std::vector<size_t> clientQueuedBytes() const;
    Session* session(const std::string& id);
    // Nothing for an id that names a live session: that session stays as it is.
    std::shared_ptr<Session> createSession(std::optional<std::string> id, std::optional<std::string> cwd,
                                           std::optional<std::string> command, int64_t cols, int64_t rows,
                                           const std::string& screen);
    std::vector<std::string> environment(const std::string& shell) const;
    // The periodic save (force: every screen, even unchanged ones).
    void save(bool force);
    SavedSession savedSession(const Session& session) const;

    // The line under a restored screen, in Russian or English, naming the command typed again.
    static std::string restoredBanner(bool russian, const std::optional<std::string>& command);
    // What a restored session shows before its new shell starts: the old screen, then the banner.
    static std::string restoredScreen(const std::string& screen, const std::string& banner, int64_t cols);
    // The command typed into a restored session: only one the host wrote from the program's own
    // argument list, never a cut or typed command line, never with a malformed Claude session.
    static std::optional<std::string> restoredCommand(const SavedSession& saved);

    // Whether the system can load the named locale.
    static bool localeInstalled(const std::string& name);
    // The program's environment built from the given one: the integration's variables, the
    // terminal's own, no multiplexer's, and LANG and HOME when missing.
    static std::vector<std::string> environmentFrom(std::map<std::string, std::string> own,
                                                    const std::map<std::string, std::string>& integration,
                                                    const std::string& home);

  private:
    using ClientKey = const Client*;

    void post(std::function<void()> work);
    int listen();
    void armAccept();
    void acceptClients();
    void handleFrame(const TermFrame& frame, ClientKey client);
    void clientClosed(ClientKey client);
    void armIdle();
    void checkIdle();
    void cancelAccept();
    void armSave();
    // Says in the log when saves start failing and when they succeed again, once each.
    void noteSave(const TermSessionStore::SaveResult& result);
    void restore();
    std::vector<std::string> liveIDs() const;
    void recordEnded(const Session& session);

    // Control protocol
    void handleControl(const TermMessage& message, Client& client);
    void reply(Client& client, TermMessage message);
    void broadcast(const TermMessage& message);
    void attach(Client& client, Session& session);
    void kill(const std::string& id);
    void rename(const std::string& id, const std::string& title);

    // Sessions
    void sessionOutput(Session& session, std::string_view chunk);
    void sessionEnded(const std::string& id, std::optional<int32_t> exitCode);
    void typePendingCommand(const std::string& id, std::chrono::steady_clock::time_point giveUp);
    void sendOutput(Session& session, std::string_view bytes);
    // Programs whose output waits for a slow client read on once every client of theirs has room.
    void resumeOutput();
    // Sends the client a fresh screen of every session it fell behind on.
    void catchUp(ClientKey key);
    // The session's screen for a client that attaches (and has reset its terminal), or, with
    // `catchingUp`, for one whose terminal is in the state of the output it was last sent.
    void sendScreen(Client& client, Session& session, bool catchingUp = false);
    std::string newSessionId() const;

    std::string path_;
    boost::asio::io_context io_;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard_;
    std::thread thread_;

    int listenFD_ = -1;
    std::optional<boost::asio::posix::stream_descriptor> acceptSource_;
    dev_t socketDevice_ = 0;
    ino_t socketInode_ = 0;
    std::map<ClientKey, std::unique_ptr<Client>> clients_;
    std::map<std::string, std::shared_ptr<Session>> sessions_;
    std::vector<std::string> order_;
    std::chrono::steady_clock::time_point idleSince_;
    std::optional<boost::asio::steady_timer> idleTimer_;
    bool shuttingDown_ = false;
    std::optional<boost::asio::steady_timer> saveTimer_;
    std::vector<std::string> savedIDs_;
    int saveFailures_ = 0; // failed saves in a row
    struct Ended {
        SavedSession saved;
        std::string screen;
        std::chrono::steady_clock::time_point when;
    };
    std::vector<Ended> recentlyEnded_;
    bool stopped_ = false;
};

} // namespace welmo
