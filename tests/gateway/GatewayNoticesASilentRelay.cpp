// The relay program stopped with SIGSTOP keeps its connections open and answers nothing: the
// gateway notices by its pings, drops the listen socket, and is back through the relay once the
// program runs again.
#include "../relay/RunningRelay.hpp"
#include "GatewayFixture.hpp"

#include <csignal>

using namespace welmo;
using namespace welmo::testing;

namespace {

// Runs the relay as its own process, so it can be frozen with SIGSTOP and resumed with SIGCONT.
class SilentRelay : public GatewayFixture {
  protected:
    void TearDown() override {
        // If the test ended while the relay was stopped, it is resumed before anything is torn
        // down.
        if (program && program->pid > 0) {
            ::kill(program->pid, SIGCONT);
        }
        // The gateway ends before the relay process, and both before the base fixture.
        gateway.reset();
        program.reset();
        GatewayFixture::TearDown();
    }

    std::unique_ptr<RunningRelay> program;
};

TEST_F(SilentRelay, AStoppedRelayIsNoticedByItsPingsAndTheGatewayComesBackWhenItRuns) {
    program = std::make_unique<RunningRelay>(std::vector<std::string>{}, temp / "relay.log");
    ASSERT_NE(program->port, 0);
    WelmoRelayURL::setBase(
        *Url::parse("ws://127.0.0.1:" + std::to_string(program->port) + "/api/welmo-relay/v1/"));
    startHost();
    std::mutex lock;
    std::vector<std::string> problems;
    auto gatewayEnd = gatewayEndsHere();
    startGateway([&](RemoteGateway& g) {
        g.useRelay = true;
        // Pings every 300 ms with 1 s to answer, so a stopped relay shows up within about 1.3 s.
        g.relayPingInterval = 300ms;
        g.relayPongTime = 1s;
        g.onProblem = [&](const std::string& text) {
            std::lock_guard guard(lock);
            problems.push_back(text);
        };
    });
    ASSERT_TRUE(eventually([&] { return gateway->relayState().connected; }));
    auto first = connectRelay(RemoteIdentity::newPairing().code);
    ASSERT_TRUE(first.log->waitReady());
    // The count before the stop; a higher count later shows the gateway dropped the connection and
    // tried again.
    int attempts = gateway->relayState().attempts;

    ASSERT_EQ(::kill(program->pid, SIGSTOP), 0);
    EXPECT_TRUE(eventually([&] {
        auto state = gateway->relayState();
        return !state.connected && state.attempts > attempts;
    })) << "the stopped relay was never noticed";
    {
        std::lock_guard guard(lock);
        // The missed pong is reported through onProblem with exactly this text.
        EXPECT_NE(std::find(problems.begin(), problems.end(), "relay: no answer to a ping"), problems.end());
    }

    ASSERT_EQ(::kill(program->pid, SIGCONT), 0);
    // Up to 60 s, since the retry delay grows after each failure.
    ASSERT_TRUE(eventually([&] { return gateway->relayState().connected; }, 60s));
    // The key paired through the relay earlier comes back without a code.
    auto back = connectRelay(std::nullopt, first.key);
    EXPECT_TRUE(back.log->waitReady());
}

} // namespace
