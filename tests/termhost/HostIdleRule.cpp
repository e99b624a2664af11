// The host ends itself once it has had no session, no client and no remote access for its idle
// time, and removes its socket first.

#include "HostTestSupport.hpp"
#include "term/gateway/RemoteIdentity.hpp"

#include <atomic>
#include <gtest/gtest.h>

using namespace welmo;
using namespace welmo::hosttest;
using welmo::TermMessage;

namespace {

struct IdleHost : HostFixture {
    std::atomic<int> exits{0};
    IdleHost(double idleExit, std::chrono::milliseconds tick) {
        host->idleExit = idleExit;
        host->idleTick = tick;
        host->onIdleExit = [this] { ++exits; };
    }
};

void setRemoteAccess(bool on) {
    std::string marker = welmo::RemoteIdentity::filePath("enabled");
    if (on) {
        ASSERT_TRUE(platform::writeFileAtomically(marker, "", 0600));
    } else {
        platform::removePath(marker);
    }
}

} // namespace

TEST(HostIdleRule, WithoutAnIdleTimeTheHostNeverEndsItself) {
    IdleHost f(0, 20ms);
    f.host->start();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(f.exits, 0);
    EXPECT_TRUE(platform::pathExists(f.socketPath()));
}

TEST(HostIdleRule, AnIdleHostEndsAtTheFirstTickPastItsIdleTime) {
    IdleHost f(0.4, 100ms);
    auto started = Steady::now();
    f.host->start();
    ASSERT_TRUE(eventually([&] { return f.exits > 0; }));
    EXPECT_GE(Steady::now() - started, 400ms);
    EXPECT_FALSE(platform::pathExists(f.socketPath()));
    // The timer goes on: a tool that returns from the hook hears it again.
    EXPECT_TRUE(eventually([&] { return f.exits > 1; }));
}

TEST(HostIdleRule, ClientsSessionsAndRemoteAccessKeepItAlive) {
    struct Case {
        const char* what;
        std::function<std::function<void()>(IdleHost&)> busy; // returns what ends being busy
    } cases[] = {
        {"a client",
         [](IdleHost& f) {
             auto c = std::make_shared<std::unique_ptr<TestClient>>(f.client());
             return [c] { c->reset(); };
         }},
        {"a session",
         [](IdleHost& f) {
             auto c = f.client();
             std::string id = f.create(*c);
             c.reset();
             pid_t pid = f.pidOf(id);
             return [&f, pid] { f.pty->end(pid, {0, std::nullopt}); };
         }},
        {"remote access",
         [](IdleHost&) {
             setRemoteAccess(true);
             return [] { setRemoteAccess(false); };
         }},
    };
    for (const auto& c : cases) {
        IdleHost f(0.3, 50ms);
        f.host->start();
        auto done = c.busy(f);
        std::this_thread::sleep_for(700ms);
        EXPECT_EQ(f.exits, 0) << c.what;
        auto freed = Steady::now();
        done();
        ASSERT_TRUE(eventually([&] { return f.exits > 0; })) << c.what;
        // The whole idle time counts from the moment it stopped being busy.
        EXPECT_GE(Steady::now() - freed, 250ms) << c.what;
    }
}
