// A recorded first handshake message of a paired device, sent again and again by someone else:
// the device is not recorded as seen, and the log tells of it once a minute, not once a replay.
#include "GatewayFixture.hpp"

#include <atomic>
#include <mutex>

using namespace welmo;
using namespace welmo::testing;

namespace {

// The gateway's thread reads the clock and tells of ended links until the fixture ends it, after
// the test's own body: what it reaches lives as long as the fixture.
class ReplayedHandshakes : public GatewayFixture {
  protected:
    std::atomic<int> minutes{0};
    std::mutex lock;
    std::vector<std::string> told;
};

TEST_F(ReplayedHandshakes, RewriteNoLastSeenAndAreToldOnceAMinute) {
    startHost();
    startGateway([&](RemoteGateway& g) {
        g.now = [this] { return RemoteGateway::SteadyClock::now() + std::chrono::minutes(minutes.load()); };
        g.onLinkEnded = [this](const std::string& text) {
            std::lock_guard guard(lock);
            told.push_back(text);
        };
    });
    auto port = waitForPort(true);
    ASSERT_TRUE(port);
    boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::make_address("127.0.0.1"), *port);
    auto capture = std::make_shared<RecordingPipe>(TCPPipe::connecting(loop.queue(), endpoint));
    auto genuine = connectOver(capture, RemoteIdentity::newPairing().code, X25519PrivateKey::generate());
    ASSERT_TRUE(genuine.log->waitReady());
    genuine.send(TermMessage{"list"});
    ASSERT_TRUE(genuine.expect("sessions"));
    Bytes messageA = [&] {
        std::lock_guard g(capture->lock);
        return capture->sent.at(0);
    }();
    genuine.channel->close();
    ASSERT_TRUE(eventually([&] { return gateway->linkCount() == 0; }));
    const auto paired = RemoteIdentity::devices();
    ASSERT_EQ(paired.size(), 1u);
    ASSERT_TRUE(paired[0].lastSeen);

    // Moved only while no link is open: the gateway reads it on its own thread.
    clock += std::chrono::hours(1);
    auto replayOnce = [&] {
        auto replay = TCPPipe::connecting(loop.queue(), endpoint);
        kept.push_back(replay);
        auto log = startLogged(*replay, loop.queue());
        if (!log->waitReady()) {
            return false;
        }
        replay->send(messageA);
        if (!log->nextMessage()) {
            return false; // the handshake's answer
        }
        replay->send(Bytes(64, 0x5a));
        return log->waitClosed() != "(still open)";
    };
    const int replays = 200;
    for (int i = 0; i < replays; ++i) {
        ASSERT_TRUE(replayOnce()) << "replay " << i;
    }
    ASSERT_TRUE(eventually([&] { return gateway->linkCount() == 0; }));
    EXPECT_EQ(RemoteIdentity::devices(), paired);

    auto fromReplays = [&] {
        std::lock_guard guard(lock);
        std::vector<std::string> lines;
        for (const auto& line : told) {
            if (line.find("from 127.0.0.1") != std::string::npos) {
                lines.push_back(line);
            }
        }
        return lines;
    };
    EXPECT_EQ(fromReplays().size(), 1u);

    // A minute on, the next one is told with how many were not.
    ++minutes;
    ASSERT_TRUE(replayOnce());
    ASSERT_TRUE(eventually([&] { return fromReplays().size() == 2; }));
    EXPECT_NE(
        fromReplays()[1].find("(and " + std::to_string(replays - 1) + " more since the last such line)"),
        std::string::npos)
        << fromReplays()[1];

    // The device itself, once a message of its own decrypted, is seen.
    auto back = connectTCP(std::nullopt, genuine.key);
    ASSERT_TRUE(back.log->waitReady());
    back.send(TermMessage{"list"});
    ASSERT_TRUE(back.expect("sessions"));
    ASSERT_EQ(RemoteIdentity::devices().size(), 1u);
    EXPECT_EQ(RemoteIdentity::devices()[0].lastSeen, clock);
}

} // namespace
