// Someone listens at the relay with this computer's public id before the computer does: the relay
// then refuses the computer for good. The gateway notes it for the remote-access window, logs it
// once however often it retries, and once the owner took a new id it is reached again.
#include "GatewayFixture.hpp"

#include <atomic>
#include <mutex>

using namespace welmo;
using namespace welmo::testing;

namespace {

// The gateway's thread reads the clock and tells its problems until the fixture ends it, after the
// test's own body: what it reaches lives as long as the fixture.
class TakenRelayID : public GatewayFixture {
  protected:
    std::atomic<int> minutes{0};
    std::mutex lock;
    std::vector<std::string> problems;
};

TEST_F(TakenRelayID, IsNotedLoggedOnceAndANewIDIsReachedAgain) {
    startRelay();
    startHost();
    const std::string id = RemoteIdentity::macID();
    auto squatter = std::make_shared<WebSocketPipe>(
        WelmoRelayURL::listen(id, "someone-elses-token-0123456789-abcdefghijk"));
    kept.push_back(squatter);
    auto squatterLog = startLogged(*squatter, loop.queue());
    ASSERT_TRUE(squatterLog->waitReady());

    // The retries' delays pass at once: the clock jumps ahead whenever the test says.
    startGateway([&](RemoteGateway& g) {
        g.useRelay = true;
        g.now = [this] { return RemoteGateway::SteadyClock::now() + std::chrono::minutes(minutes.load()); };
        g.onProblem = [this](const std::string& text) {
            std::lock_guard guard(lock);
            problems.push_back(text);
        };
    });
    for (int attempts = 1; attempts <= 5; ++attempts) {
        ASSERT_TRUE(eventually([&] {
            auto state = gateway->relayState();
            return state.attempts >= attempts && !state.listening;
        })) << "attempt "
            << attempts;
        minutes += 2;
    }
    EXPECT_TRUE(RemoteIdentity::relayRefused());
    EXPECT_FALSE(gateway->relayState().connected);
    {
        std::lock_guard guard(lock);
        EXPECT_EQ(problems, (std::vector<std::string>{"relay: the relay refuses this computer's id " + id +
                                                      " (another listened with it first); a new id can be "
                                                      "taken in the remote-access window"}));
    }

    // The owner takes a new id in the window.
    const std::string token = RemoteIdentity::relayToken();
    RemoteIdentity::takeNewID();
    EXPECT_FALSE(RemoteIdentity::relayRefused());
    EXPECT_NE(RemoteIdentity::macID(), id);
    EXPECT_NE(RemoteIdentity::relayToken(), token);

    // Without waiting out the last delay, the gateway listens under the new id, and a device that
    // pairs again reaches it through the relay.
    EXPECT_TRUE(eventually([&] { return gateway->relayState().connected; }));
    EXPECT_FALSE(RemoteIdentity::relayRefused());
    auto device = connectRelay(RemoteIdentity::newPairing().code);
    ASSERT_TRUE(device.log->waitReady());
    auto hello = RemoteHello::decode(*device.log->peerHello);
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->macID, RemoteIdentity::macID());
    device.send(TermMessage{"list"});
    EXPECT_TRUE(device.expect("sessions"));
}

} // namespace
