// Starting and probing the session host, deciding whether to replace it, capturing an older host's
// sessions and ending the user's hosts.

#include "RealHost.hpp"
#include "RemoteCore/TermVersion.hpp"
#include "platform/ProcessInfo.hpp"
#include "platform/Signals.hpp"
#include "platform/fake/FakeProcessInfo.hpp"
#include "platform/fake/FakeSignals.hpp"
#include "term/client/TermHostLauncher.hpp"
#include "term/client/TermHostRefresh.hpp"
#include "term/host/TermSessionStore.hpp"
#include "tests/app/SocketListens.hpp"

#include <future>
#include <sys/socket.h>
#include <sys/un.h>

using namespace welmo;
using namespace welmo::hosttest;
using TermHostRefresh::Plan;

namespace {

using test_app::listenerPid;

// Each entry of env is split at its first '=' and set in this process, overwriting any value
// already there. An entry without '=' gives npos, and npos + 1 wraps to 0, so both name and value
// become the whole entry.
struct Launcher : RealHost {
    // The launcher hands its own environment to the host it starts.
    Launcher() {
        for (const auto& e : env) {
            auto eq = e.find('=');
            ::setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
        }
    }
    // Whatever still listens on the socket is killed with SIGKILL, so a host started by a test
    // does not outlive it.
    ~Launcher() override {
        if (auto pid = listenerPid(socket)) {
            ::kill(*pid, SIGKILL);
        }
    }
};

double secondsSince(Steady::time_point start) {
    return std::chrono::duration<double>(Steady::now() - start).count();
}

} // namespace

TEST_F(Launcher, StartsAHostWhenNoneAnswersAndLeavesItRunning) {
    // A socket file left by a host that died counts as none.
    platform::createDirectories(data + "/TovikWelmo", 0700);
    {
        // Bound and closed without listen: the socket file stays on disk but nothing accepts on
        // it.
        auto address = makeUnixSocketAddress(socket);
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address), 0);
        ::close(fd);
    }
    EXPECT_TRUE(TermHostLauncher::ensureRunning(TOVWELMO, socket, 30.0));
    auto pid = listenerPid(socket);
    ASSERT_TRUE(pid);
    // In a session of its own.
    EXPECT_EQ(::getsid(*pid), *pid);

    // With one answering, nothing else is started, whatever the tool path.
    EXPECT_TRUE(TermHostLauncher::ensureRunning("/nonexistent/tovwelmo", socket, 5.0));
    EXPECT_EQ(listenerPid(socket), pid);

    // A fresh host reports the version string expected here and no sessions.
    auto probe = TermHostLauncher::probe(socket, 3.0);
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->version, "2.0 (49)");
    EXPECT_EQ(probe->sessions, 0);
}

TEST_F(Launcher, FailsAtOnceWithoutAToolAndAtTheLimitWithoutAHost) {
    // At once: long before a limit no loaded machine reaches.
    auto start = Steady::now();
    // A missing tool must fail far below the 120 s limit, checked loosely against 60 s.
    EXPECT_FALSE(TermHostLauncher::ensureRunning(dir / "missing", socket, 120.0));
    EXPECT_LT(secondsSince(start), 60.0);
    start = Steady::now();
    // /bin/true exists but never listens, so the call waits out its 1 s limit; 0.95 leaves room
    // for timing, and 30 s shows it stopped waiting.
    EXPECT_FALSE(TermHostLauncher::ensureRunning("/bin/true", socket, 1.0));
    EXPECT_GE(secondsSince(start), 0.95);
    EXPECT_LT(secondsSince(start), 30.0); // it gave up
    // Nothing was left listening after the failed start.
    EXPECT_FALSE(TermHostLauncher::probe(socket, 1.0));
}

TEST(Probe, CountsTheSessionsOfAHostAndNamesTheirForegroundPrograms) {
    HostFixture f;
    f.host->start();
    auto c = f.client();
    f.create(*c);
    auto busy = f.create(*c);
    // The second session runs a program in its foreground: the probe names it.
    pid_t group = f.pidOf(busy) + 1000;
    f.pty->setForeground(f.pidOf(busy), group);
    f.pty->setName(group, "vim");
    auto probe = TermHostLauncher::probe(f.socketPath(), 3.0);
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->version, termVersionString());
    EXPECT_EQ(probe->sessions, 2);
    EXPECT_EQ(probe->foreground, std::vector<std::string>{"vim"});
}

// The table pins the rules: no plan only when the running version equals our own. Otherwise no
// sessions always means restart. With sessions, an unknown host, build 48 or an unparsable build
// number gives captureThenRestart, while builds 49 and "+52" give restart.
TEST(Refresh, PlansByTheRunningVersionAndItsSessions) {
    struct Case {
        std::optional<std::string> running;
        int64_t sessions;
        Plan plan;
    };
    const std::string own = "2.1 (60)";
    const Case cases[] = {
        {std::nullopt, 0, Plan::restart},
        {std::nullopt, 2, Plan::captureThenRestart},
        {own, 3, Plan::none},
        {"2.0 (48)", 0, Plan::restart},
        {"2.0 (48)", 3, Plan::captureThenRestart},
        {"2.0 (49)", 3, Plan::restart},
        {"2.0", 2, Plan::captureThenRestart},
        {"2.0", 0, Plan::restart},
        {"2.0 )x(", 1, Plan::captureThenRestart},
        {"2.0 ()", 1, Plan::captureThenRestart},
        {"2.0 (4a9)", 1, Plan::captureThenRestart},
        {"2.0 (+52)", 1, Plan::restart},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TermHostRefresh::plan(c.running, own, c.sessions), c.plan) << c.running.value_or("(none)");
    }
    // The number comes from the final parenthesised group, with a sign allowed; a nested group
    // yields nothing.
    EXPECT_EQ(TermHostRefresh::buildNumber("1.0 (b (-3))"), std::nullopt);
    EXPECT_EQ(TermHostRefresh::buildNumber("1 (x) (-3)"), -3);
    EXPECT_FALSE(TermHostRefresh::supportsCapture(std::nullopt));
    EXPECT_FALSE(TermHostRefresh::supportsCapture("2.0 (48)"));
    EXPECT_TRUE(TermHostRefresh::supportsCapture("2.0 (49)"));
    EXPECT_FALSE(TermHostRefresh::supportsCapture("2.0"));
}

TEST(Refresh, StopsOnlyThisUsersHostsInAscendingOrder) {
    auto processes = std::make_shared<platform::fake::FakeProcessInfo>();
    auto signals = std::make_shared<platform::fake::FakeSignals>();
    uint32_t me = uint32_t(::getuid());
    // Each pid is also registered with the fake signals so that signals sent to it are recorded.
    auto add = [&](int32_t pid, uint32_t uid, std::string path, std::vector<std::string> args) {
        platform::fake::FakeProcess p;
        p.basics.uid = uid;
        p.basics.ppid = 1;
        p.commandLine = platform::ProcessCommandLine{std::move(path), std::move(args)};
        processes->processes[pid] = p;
        signals->add(pid);
    };
    // Kept: 312, 320 and 900, owned by this user, running an executable named tovwelmo or
    // tovwelmo-term-host, with exactly "term-host" after argv[0]. The others are excluded by uid
    // (500, 330), by executable name (700, 340) or by arguments (600, 610, 800, 350).
    add(900, me, "/Applications/Tovik Welmo.app/Contents/MacOS/tovwelmo", {"tovwelmo", "term-host"});
    add(312, me, "/usr/local/bin/tovwelmo", {"/usr/local/bin/tovwelmo", "term-host"});
    add(500, me + 1, "/usr/local/bin/tovwelmo", {"tovwelmo", "term-host"});      // another user's
    add(600, me, "/tmp/x/tovwelmo", {"tovwelmo", "-c", "sleep 9; : term-host"}); // only its joined text
    add(610, me, "/tmp/x/tovwelmo", {"tovwelmo", "x term-host"});                // the same
    add(700, me, "/usr/bin/python3", {"python3", "tovwelmo", "term-host"});      // not the tool
    add(800, me, "/usr/local/bin/tovwelmo", {"tovwelmo", "term-host", "now"});
    // The tool hands the host over to the program beside it, command line unchanged.
    add(320, me, "/opt/tw/bin/tovwelmo-term-host", {"/home/u/.local/bin/tovwelmo", "term-host"});
    add(330, me + 1, "/opt/tw/bin/tovwelmo-term-host", {"tovwelmo", "term-host"}); // another user's
    add(340, me, "/tmp/x/my-tovwelmo-term-host", {"tovwelmo", "term-host"});       // another name
    add(350, me, "/opt/tw/bin/tovwelmo-term-host", {"tovwelmo-term-host", "--version"});
    platform::ScopedOverride processesInstalled(platform::processInfoSlot(), processes);
    platform::ScopedOverride signalsInstalled(platform::signalsSlot(), signals);
    // Returned and signalled in ascending pid order, each with SIGTERM.
    EXPECT_EQ(TermHostRefresh::stopHosts(5.0), (std::vector<int32_t>{312, 320, 900}));
    EXPECT_EQ(signals->sent(),
              (std::vector<std::pair<int32_t, int>>{{312, SIGTERM}, {320, SIGTERM}, {900, SIGTERM}}));

    // With none of them, the answer is empty and immediate.
    processes->processes.erase(312);
    processes->processes.erase(320);
    processes->processes.erase(900);
    auto start = Steady::now();
    EXPECT_TRUE(TermHostRefresh::stopHosts(120.0).empty());
    EXPECT_LT(secondsSince(start), 60.0);
}

namespace {

// The machine's processes, but only the listed ones: the real hosts of other tests stay unseen.
class OnlyThese final : public platform::ProcessInfo {
  public:
    // Restricts allPids to the given list and passes basics, command lines, isReaper and uid to
    // the real Linux info. It has no kernel process list and no responsibility query, and each pid
    // is its own responsible pid.
    explicit OnlyThese(std::vector<int32_t> pids) : pids_(std::move(pids)) {}
    std::vector<int32_t> allPids() const override { return pids_; }
    std::optional<platform::ProcessBasics> basics(int32_t pid) const override { return real_->basics(pid); }
    std::optional<platform::ProcessCommandLine> commandLine(int32_t pid) const override {
        return real_->commandLine(pid);
    }
    std::optional<std::vector<platform::KernelProcess>> kernelProcesses() const override {
        return std::vector<platform::KernelProcess>{};
    }
    bool isReaper(int32_t pid) const override { return real_->isReaper(pid); }
    bool hasResponsibilityQuery() const override { return false; }
    int32_t responsiblePid(int32_t pid) const override { return pid; }
    uint32_t currentUid() const override { return real_->currentUid(); }

  private:
    std::vector<int32_t> pids_;
    std::shared_ptr<const platform::ProcessInfo> real_ = platform::makeLinuxProcessInfo();
};

} // namespace

// A real host against a /bin/sh link named tovwelmo whose arguments match the rejected case 600 in
// the fake test.
TEST_F(RealHost, StopHostsEndsARealHostAndNotALookAlike) {
    auto host = startHost();
    ASSERT_TRUE(waitForSocket()) << file("host.log");
    // Started through a link named like the tool, with an argument list whose joined text ends the same.
    std::string fake = dir / "bin/tovwelmo";
    platform::createDirectories(dir / "bin");
    ASSERT_EQ(::symlink("/bin/sh", fake.c_str()), 0);
    Child lookAlike({fake, "-c", "sleep 30; : term-host"}, env, dir / "look.log");
    // Waits until the look-alike's command line is readable, so stopHosts judges it by its real
    // arguments.
    ASSERT_TRUE(
        eventually([&] { return platform::processInfo()->commandLine(lookAlike.pid()).has_value(); }));
    std::vector<int32_t> stopped;
    {
        // The override ends with this scope, before the results are checked.
        platform::ScopedOverride onlyThese(
            platform::processInfoSlot(),
            std::make_shared<OnlyThese>(std::vector<int32_t>{lookAlike.pid(), host->pid()}));
        stopped = TermHostRefresh::stopHosts(5.0);
    }
    EXPECT_EQ(stopped, std::vector<int32_t>{host->pid()});
    // The host must end within 5 s of the SIGTERM, with wait returning 0, while the look-alike
    // keeps running.
    EXPECT_EQ(host->wait(5s), 0);
    EXPECT_TRUE(lookAlike.running());
}

namespace {

// A host that lists sessions and answers attaches with a screen, except for the ones told not to.
class ScriptedHost {
  public:
    // Accepts one connection on its own thread and answers frames on the io thread. "hello" gets
    // "welcome", "list" gets the given sessions, and "attach" gets "attached" plus a screen unless
    // the id is silent. Detaches are recorded.
    ScriptedHost(const std::string& path, std::vector<TermSessionInfo> sessions, std::set<std::string> silent)
        : sessions_(std::move(sessions)), silent_(std::move(silent)),
          guard_(boost::asio::make_work_guard(io_)) {
        auto address = makeUnixSocketAddress(path);
        listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ::bind(listen_, reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
        ::listen(listen_, 4);
        thread_ = std::thread([this] { io_.run(); });
        acceptor_ = std::thread([this] {
            int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                return;
            }
            std::lock_guard lock(mutex_);
            connection_ = TermConnection::make(fd, io_.get_executor());
            std::weak_ptr<TermConnection> weak = connection_;
            // The handler lives inside the connection, so it holds only a weak pointer; a shared
            // one would keep the connection alive through its own handler.
            connection_->onFrame = [this, weak](TermFrame frame) { answer(frame, weak.lock()); };
            connection_->start();
        });
    }
    // shutdown wakes an accept4 still blocked on the listener, so the acceptor thread can be
    // joined; then the connection is closed and the io thread stopped.
    ~ScriptedHost() {
        ::shutdown(listen_, SHUT_RDWR);
        acceptor_.join();
        ::close(listen_);
        {
            std::lock_guard lock(mutex_);
            if (connection_) {
                connection_->close();
            }
        }
        guard_.reset();
        io_.stop();
        thread_.join();
    }
    std::vector<std::string> detached() {
        std::lock_guard lock(mutex_);
        return detached_;
    }

  private:
    void answer(const TermFrame& frame, const std::shared_ptr<TermConnection>& c) {
        // Ignores output frames, and frames that arrive after the connection is gone.
        if (!c || frame.kind != TermFrame::Kind::control) {
            return;
        }
        const auto& op = frame.message.op;
        if (op == "hello") {
            TermMessage welcome{"welcome"};
            welcome.client = "1.9 (40)";
            c->send(TermFrame::control(welcome));
        } else if (op == "list") {
            TermMessage list{"sessions"};
            list.sessions = sessions_;
            c->send(TermFrame::control(list));
        } else if (op == "attach" && frame.message.session) {
            const std::string& id = *frame.message.session;
            TermMessage attached{"attached"};
            attached.session = id;
            c->send(TermFrame::control(attached));
            if (!silent_.count(id)) {
                std::string screen = "screen of " + id;
                c->send(TermFrame::output(id, Bytes(screen.begin(), screen.end())));
            }
        } else if (op == "detach" && frame.message.session) {
            std::lock_guard lock(mutex_);
            detached_.push_back(*frame.message.session);
        }
    }

    std::vector<TermSessionInfo> sessions_;
    std::set<std::string> silent_;
    boost::asio::io_context io_;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard_;
    std::thread thread_;
    std::thread acceptor_;
    int listen_ = -1;
    std::mutex mutex_;
    std::shared_ptr<TermConnection> connection_;
    std::vector<std::string> detached_;
};

// The pid is this test process, so fake processes whose ppid is getpid() count as its children.
// The cwd differs from the process directory, which shows which source capture used.
TermSessionInfo described(const std::string& id, std::optional<std::string> foreground = std::nullopt) {
    TermSessionInfo s;
    s.id = id;
    s.pid = ::getpid();
    s.cols = 90;
    s.rows = 20;
    s.cwd = "/from/description";
    s.foreground = std::move(foreground);
    return s;
}

} // namespace

// Both sessions share the fake child 4242. Only the one naming "top" in the foreground gets a
// command, quoted where an argument holds a space. The cwd comes from the process, not the
// description.
TEST(Capture, SavesEverySessionWithItsScreen) {
    platform::fake::TempDir dir;
    std::string path = dir / "term.sock";
    TermSessionStore store(dir / "saved");
    auto processes = std::make_shared<platform::fake::FakeProcessInfo>();
    platform::fake::FakeProcess child;
    child.basics.ppid = ::getpid();
    child.basics.startTime = 100;
    child.commandLine = platform::ProcessCommandLine{"/usr/bin/top", {"top", "-o", "cpu usage"}};
    processes->processes[4242] = child;
    processes->directories[::getpid()] = "/from/process";
    {
        platform::ScopedOverride processesInstalled(platform::processInfoSlot(), processes);
        // "../evil" is an id no host makes: it is neither attached nor saved.
        ScriptedHost host(path, {described("0000000a", "top"), described("0000000b"), described("../evil")},
                          {});
        EXPECT_TRUE(TermHostLauncher::capture(path, store, 3.0));
        // The listed "../evil" is never attached, so it is never detached either, and only two
        // entries are saved.
        EXPECT_EQ(host.detached(), (std::vector<std::string>{"0000000a", "0000000b"}));
    }
    auto saved = store.load();
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[0].first.command, "top -o 'cpu usage'");
    EXPECT_EQ(saved[0].first.cwd, "/from/process");
    EXPECT_EQ(saved[0].first.cols, 90);
    EXPECT_EQ(saved[0].second, "screen of 0000000a");
    // Children but no foreground program: nothing to run again.
    EXPECT_EQ(saved[1].first.command, std::nullopt);
    EXPECT_EQ(saved[1].first.claudeSession, std::nullopt);
    EXPECT_EQ(saved[1].second, "screen of 0000000b");
}

// Session b never gets a screen, so capture waits out its full 1 s and fails. It still detaches
// the others, whose order is not fixed, and writes no sessions.json.
TEST(Capture, AMissingScreenSavesNothing) {
    platform::fake::TempDir dir;
    std::string path = dir / "term.sock";
    TermSessionStore store(dir / "saved");
    {
        ScriptedHost host(path, {described("0000000a"), described("0000000b"), described("0000000c")},
                          {"0000000b"});
        auto start = Steady::now();
        EXPECT_FALSE(TermHostLauncher::capture(path, store, 1.0));
        EXPECT_GE(secondsSince(start), 1.0);
        auto detached = host.detached();
        std::sort(detached.begin(), detached.end());
        EXPECT_EQ(detached, (std::vector<std::string>{"0000000a", "0000000c"}));
    }
    EXPECT_FALSE(platform::pathExists(dir / "saved/sessions.json"));
    // A socket with nothing behind it also fails.
    EXPECT_FALSE(TermHostLauncher::capture(dir / "nobody.sock", store, 1.0));
}

TEST(Capture, AHostWithoutSessionsSavesAnEmptyList) {
    platform::fake::TempDir dir;
    std::string path = dir / "term.sock";
    TermSessionStore store(dir / "saved");
    ScriptedHost host(path, {}, {});
    // No sessions still counts as success and writes an empty JSON array.
    EXPECT_TRUE(TermHostLauncher::capture(path, store, 3.0));
    EXPECT_EQ(platform::readFile(dir / "saved/sessions.json"), "[]");
}

namespace {

// A listener that takes no connection: its backlog is full and nobody accepts, as with a stopped
// host. Closing it wakes whatever still waits to connect.
struct StuckListener {
    int listener = -1;
    std::vector<int> queued;

    // With a backlog of 0, non-blocking connects are queued until one fails with EAGAIN. The
    // queued sockets stay open so the backlog stays full; if 64 tries never fill it, the test
    // fails.
    explicit StuckListener(const std::string& path) {
        platform::createDirectories(platform::parentPath(path), 0700);
        auto address = makeUnixSocketAddress(path);
        listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&*address), sizeof *address), 0);
        EXPECT_EQ(::listen(listener, 0), 0);
        for (int i = 0; i < 64; ++i) {
            int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
                EXPECT_EQ(errno, EAGAIN);
                ::close(fd);
                return;
            }
            queued.push_back(fd);
        }
        ADD_FAILURE() << "the backlog never filled";
    }
    void close() {
        if (listener >= 0) {
            ::close(listener);
            listener = -1;
        }
    }
    ~StuckListener() {
        close();
        for (int fd : queued) {
            ::close(fd);
        }
    }
};

} // namespace

// Each call runs on its own thread so a hang shows after kPatience. Closing the listener then
// releases it, so the test ends instead of hanging, and every case must report no host.
TEST(StuckHost, ConnectingGivesUpInsteadOfWaitingForEver) {
    platform::fake::TempDir dir;
    std::string path = dir / "term.sock";
    StuckListener stuck(path);
    struct Case {
        const char* name;
        std::function<bool()> reachesAHost;
    } cases[] = {
        {"connect",
         [&] {
             boost::asio::io_context io;
             return TermConnection::connect(path, io.get_executor(), 300ms) != nullptr;
         }},
        {"probe", [&] { return TermHostLauncher::probe(path, 0.3).has_value(); }},
        {"ensureRunning", [&] { return TermHostLauncher::ensureRunning(dir / "missing", path, 0.3); }},
    };
    for (const auto& k : cases) {
        auto result = std::async(std::launch::async, k.reachesAHost);
        if (result.wait_for(kPatience) != std::future_status::ready) {
            ADD_FAILURE() << k.name << " still waits for the stuck host";
            stuck.close(); // lets it return
            result.get();
            return;
        }
        EXPECT_FALSE(result.get()) << k.name;
    }
}

// The host's start-up must reach the stuck listener and still take over its socket path within 30
// s; a client then connects and gets a session list.
TEST(StuckHost, ANewHostTakesTheSocketOfAStuckOne) {
    HostFixture f;
    StuckListener stuck(f.socketPath());
    auto started = std::async(std::launch::async, [&] { f.host->start(); });
    if (started.wait_for(30s) != std::future_status::ready) {
        ADD_FAILURE() << "the start-up check still waits for the stuck host";
        stuck.close();
        started.get();
        return;
    }
    started.get();
    auto c = f.client();
    ASSERT_TRUE(c->connected());
    c->send(TermMessage{"list"});
    EXPECT_TRUE(c->expect("sessions"));
}
