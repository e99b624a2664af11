// A paired device that stops reading while a session pours out output: the gateway holds the host
// back, the host leaves out what the device cannot take, nothing grows past its bound, and the
// device catches up from the screen copy once it reads again.
#include "GatewayFixture.hpp"
#include "HeldPipe.hpp"

#include <thread>

using namespace welmo;
using namespace welmo::testing;

namespace {

class SlowDevice : public GatewayFixture {};

TEST_F(SlowDevice, ADeviceThatStopsReadingWhileYesRunsIsHeldBackWithinBoundsAndCatchesUp) {
    startHost();
    startGateway();
    auto port = waitForPort(true);
    ASSERT_TRUE(port);
    boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::make_address("127.0.0.1"), *port);
    auto pipe = std::make_shared<HeldPipe>(TCPPipe::connecting(loop.queue(), endpoint));
    auto peer = connectOver(pipe, RemoteIdentity::newPairing().code, X25519PrivateKey::generate());
    ASSERT_TRUE(peer.log->waitReady());
    peer.send(TermMessage{"create"});
    auto created = peer.expect("created");
    ASSERT_TRUE(created && created->session);
    peer.channel->send(TermFrame::input(*created->session, bytesOfText("yes\n")));
    ASSERT_TRUE(peer.waitForOutput(*created->session, "y\r\ny\r\ny\r\n"));

    loop.run([&] {
        pipe->hold(true);
        return 0;
    });
    size_t mostUnsent = 0;
    size_t mostQueued = 0;
    auto until = std::chrono::steady_clock::now() + 3s;
    while (std::chrono::steady_clock::now() < until) {
        auto unsent = gateway->linkUnsentBytes();
        auto queued = host->onQueue([&] { return host->clientQueuedBytes(); });
        mostUnsent = std::max(mostUnsent, unsent.empty() ? 0 : unsent.front());
        mostQueued = std::max(mostQueued, queued.empty() ? 0 : queued.front());
        std::this_thread::sleep_for(50ms);
    }
    // Beyond each bound by at most what one read of the host connection, or one chunk of the
    // program's output, adds before the holding back takes hold.
    EXPECT_LE(mostUnsent, SecureChannel::defaultBacklogLimit + (size_t(2) << 20));
    EXPECT_LE(mostQueued, TermHost::kBehindBytes + (size_t(1) << 20));
    // Held back, not dropped.
    EXPECT_EQ(gateway->linkCount(), 1u);
    EXPECT_EQ(host->onQueue([&] { return host->clientCount(); }), 1u);

    // Reading again, the device catches up and its session answers as before.
    loop.run([&] {
        pipe->hold(false);
        return 0;
    });
    peer.channel->send(TermFrame::input(*created->session, bytesOfText("\x03")));
    peer.channel->send(TermFrame::input(*created->session, bytesOfText("echo caught-$((6*7))-up\n")));
    EXPECT_TRUE(peer.waitForOutput(*created->session, "caught-42-up"));

    peer.channel->close();
    EXPECT_TRUE(eventually([&] { return gateway->linkCount() == 0; }));
    EXPECT_TRUE(eventually([&] { return host->onQueue([&] { return host->clientCount(); }) == 0; }));
}

} // namespace
