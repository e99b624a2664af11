// The application's connection to the helper against stand-in servers: every way a call can fail
// reaches the error handler once, and only a server of a believed user is talked to.

#include "RawServer.hpp"
#include "core/fan/FanHelperConnection.hpp"
#include "platform/fake/TempDir.hpp"

#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

using namespace welmo;
using namespace welmo::testing_fanhelper;
using namespace std::chrono_literals;

namespace {

// Waits up to limit for the status reply. The reply text is ignored and only marks the call done.
WaitedCall status(FanHelperConnection& c, std::chrono::milliseconds limit = 5s) {
    return waitForCall(c, limit, [](FanHelperProtocol& helper, std::function<void()> done) {
        helper.statusWithReply([done](std::string) { done(); });
    });
}

} // namespace

// No socket file fails the call with the path and the system's reason. The connection then counts
// as ended, so the next call fails at once without trying again.
TEST(FanHelperConnection, NoHelperMeansNotRunning) {
    platform::fake::TempDir dir;
    auto c = openFanHelperConnection({dir / "fan.sock", {::geteuid()}});
    auto w = status(*c);
    EXPECT_EQ(w.outcome, WaitedCall::Outcome::failed);
    EXPECT_EQ(w.error, "the fan helper is not running (" + dir / "fan.sock" + ": No such file or directory)");
    // The connection has ended: later calls fail at once.
    EXPECT_EQ(status(*c).error, "the connection to the fan helper was invalidated");
}

TEST(FanHelperConnection, AServerOfAnotherUserIsNotBelieved) {
    platform::fake::TempDir dir;
    std::string path = dir / "fan.sock";
    // other is the user named in the expected error. When run as root it is the forked child's
    // 65534. Otherwise it is the test's own user, since the connection below accepts only user 0.
    uid_t other = ::geteuid() == 0 ? 65534 : ::geteuid();
    pid_t child = -1;
    std::unique_ptr<RawServer> own;
    if (::geteuid() == 0) {
        // Root's own server would be believed, so another user serves here.
        ::chmod(dir.path().c_str(), 0777);
        child = ::fork();
        if (child == 0) {
            // The group is changed before the user, because dropping the user first removes the
            // right to change the group. Exit codes 3 and 4 mark which step failed, and pause()
            // keeps the child listening until it is killed.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
                ::_exit(3);
            }
            int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un a{};
            a.sun_family = AF_UNIX;
            // snprintf truncates a path longer than sun_path instead of writing past it.
            std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
            if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0) {
                ::_exit(4);
            }
            ::pause();
            ::_exit(0);
        }
        ASSERT_TRUE(child > 0);
    } else {
        own = std::make_unique<RawServer>(path, [](const std::string&) { return std::string(); });
    }
    // Listening, not only bound: the file appears before the server listens on it.
    auto listens = [&] {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        return ok;
    };
    for (auto until = std::chrono::steady_clock::now() + 60s;
         !listens() && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(10ms);
    }
    // The accepted users are only 0 (root), so both the child's server and the test's own server
    // are refused.
    auto c = openFanHelperConnection({path, {0}});
    auto w = status(*c);
    EXPECT_EQ(w.outcome, WaitedCall::Outcome::failed);
    EXPECT_EQ(w.error, "the fan helper's socket " + path + " is served by user " + std::to_string(other) +
                           ", not by root");
    // The connection is dropped before the child is killed and reaped.
    c.reset();
    if (child > 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
}

// Each row shows how one bad answer ends the call. A hang-up fails it, and a reply with another id
// is ignored until the timeout. A reply of the setFan kind fails as the wrong kind and unparsable
// text as malformed. A length header beyond the frame limit fails before any body, and no answer
// times out.
TEST(FanHelperConnection, EveryBadAnswerEndsTheCallWithAnError) {
    struct Row {
        std::string name;
        RawServer::Answer answer;
        WaitedCall::Outcome outcome;
        std::string error;
    };
    const Row rows[] = {
        {"hang-up", [](const std::string&) { return std::nullopt; }, WaitedCall::Outcome::failed,
         "the fan helper closed the connection"},
        {"another call's id",
         [](const std::string&) { return RawServer::frame(R"({"id":99,"status":"x"})"); },
         WaitedCall::Outcome::timedOut, ""},
        {"wrong kind", [](const std::string&) { return RawServer::frame(R"({"id":1,"ok":true})"); },
         WaitedCall::Outcome::failed, "the fan helper sent a reply of the wrong kind"},
        {"not JSON", [](const std::string&) { return RawServer::frame("{oops"); },
         WaitedCall::Outcome::failed, "the fan helper sent a malformed reply"},
        {"huge frame", [](const std::string&) { return std::string("\x7f\xff\xff\xff", 4); },
         WaitedCall::Outcome::failed, "the fan helper sent a frame that is too large"},
        {"silence", [](const std::string&) { return std::string(); }, WaitedCall::Outcome::timedOut, ""},
    };
    for (const auto& r : rows) {
        platform::fake::TempDir dir;
        RawServer server(dir / "fan.sock", r.answer);
        auto c = openFanHelperConnection({dir / "fan.sock", {::geteuid()}});
        std::atomic<int> invalidations{0};
        c->setInvalidationHandler([&] { ++invalidations; });
        auto w = status(*c, 500ms);
        EXPECT_EQ(w.outcome, r.outcome) << r.name;
        EXPECT_EQ(w.error, r.error) << r.name;
        // The end is told after the call's error, on the reader's thread.
        for (int i = 0; i < 200 && invalidations == 0 && w.outcome == WaitedCall::Outcome::failed; ++i) {
            std::this_thread::sleep_for(5ms);
        }
        c->invalidate();
        EXPECT_EQ(invalidations, 1) << r.name;
    }
}

// Ids follow call order, 1 for status and 2 for setFan. The server holds the status call and
// answers both behind setFan, id 2 first. Each reply must reach its own callback.
TEST(FanHelperConnection, CallsMatchTheirRepliesInAnyOrder) {
    platform::fake::TempDir dir;
    // Answers the status call only after the setFan call behind it.
    std::string held;
    RawServer server(dir / "fan.sock", [&held](const std::string& call) -> std::optional<std::string> {
        if (call.find("status") != std::string::npos) {
            held = call;
            return std::string();
        }
        return RawServer::frame(R"({"id":2,"message":"fan 0: 3000 rpm","ok":true})") +
               RawServer::frame(R"({"id":1,"status":"late but fine"})");
    });
    auto c = openFanHelperConnection({dir / "fan.sock", {::geteuid()}});
    std::vector<std::string> got;
    auto w = waitForCall(*c, 5s, [&got](FanHelperProtocol& helper, std::function<void()> done) {
        helper.statusWithReply([&got](std::string text) { got.push_back(text); });
        helper.setFan(0, "manual", 3000, [&got, done](bool ok, std::string message) {
            got.push_back((ok ? "true " : "false ") + message);
            done();
        });
    });
    // done is called from the setFan callback, so the status reply may still be arriving. The loop
    // below waits up to 1 s for it.
    EXPECT_EQ(w.outcome, WaitedCall::Outcome::replied);
    for (int i = 0; i < 200 && got.size() < 2; ++i) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(got, (std::vector<std::string>{"true fan 0: 3000 rpm", "late but fine"}));
}

// Invalidating drops the waiting status call without calling its reply or the proxy's error
// handler. A call made after the end reaches the error handler once.
TEST(FanHelperConnection, AnInvalidatedConnectionDropsItsWaitingCallsSilently) {
    platform::fake::TempDir dir;
    RawServer server(dir / "fan.sock", [](const std::string&) { return std::string(); });
    auto c = openFanHelperConnection({dir / "fan.sock", {::geteuid()}});
    std::atomic<int> heard{0};
    auto proxy = c->remoteObjectProxy([&](std::string) { ++heard; });
    proxy->statusWithReply([&](std::string) { ++heard; });
    c->invalidate();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(heard, 0);
    proxy->heartbeat(); // a call after the end is told so
    EXPECT_EQ(heard, 1);
}
