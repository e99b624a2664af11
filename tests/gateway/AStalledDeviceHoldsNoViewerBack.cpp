// A paired device that stops reading beside a local window on the same session: the window keeps
// getting the program's output all along, and the device catches up once it reads again.
#include "GatewayFixture.hpp"
#include "HeldPipe.hpp"

#include <atomic>

using namespace welmo;
using namespace welmo::testing;

namespace {

// A terminal window of this user on the host's socket, counting the output it is given.
struct LocalViewer {
    std::shared_ptr<TermConnection> connection;
    std::atomic<size_t> received{0};
    std::atomic<bool> attached{false};

    bool open(const std::string& path, Loop& loop, const std::string& session) {
        connection = TermConnection::connect(path, loop.queue());
        if (!connection) {
            return false;
        }
        connection->onFrame = [this](TermFrame frame) {
            if (frame.kind == TermFrame::Kind::output) {
                received += frame.bytes.size();
            } else if (frame.kind == TermFrame::Kind::control && frame.message.op == "attached") {
                attached = true;
            }
        };
        connection->start();
        TermMessage hello{"hello"};
        hello.client = "window";
        connection->send(TermFrame::control(hello));
        TermMessage attach{"attach"};
        attach.session = session;
        connection->send(TermFrame::control(attach));
        return eventually([&] { return attached.load(); });
    }
};

class StalledDevice : public GatewayFixture {};

TEST_F(StalledDevice, ALocalViewerKeepsReceivingWhileADeviceOnTheSameSessionReadsNothing) {
    startHost();
    startGateway();
    auto port = waitForPort(true);
    ASSERT_TRUE(port);
    boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::make_address("127.0.0.1"), *port);
    auto pipe = std::make_shared<HeldPipe>(TCPPipe::connecting(loop.queue(), endpoint));
    auto device = connectOver(pipe, RemoteIdentity::newPairing().code, X25519PrivateKey::generate());
    ASSERT_TRUE(device.log->waitReady());
    device.send(TermMessage{"create"});
    auto created = device.expect("created");
    ASSERT_TRUE(created && created->session);
    const std::string session = *created->session;

    Loop viewerLoop;
    LocalViewer viewer;
    ASSERT_TRUE(viewer.open(socketPath(), viewerLoop, session));

    loop.run([&] {
        pipe->hold(true);
        return 0;
    });
    viewer.connection->send(TermFrame::input(session, bytesOfText("yes\n")));
    // The device is past what it may have queued before it counts as slow.
    ASSERT_TRUE(eventually([&] {
        auto queued = host->onQueue([&] { return host->clientQueuedBytes(); });
        return !queued.empty() && queued.front() > TermConnection::kBacklogBytes;
    }));
    // Then the window goes on receiving many times what the device holds, in steps: a program
    // held back for the device would stop it within the first step.
    for (int step = 0; step < 4; ++step) {
        size_t from = viewer.received;
        EXPECT_TRUE(eventually([&] { return viewer.received >= from + (size_t(8) << 20); }, 4 * kPatience))
            << "step " << step << ": " << (viewer.received - from) << " bytes";
    }
    EXPECT_EQ(gateway->linkCount(), 1u);

    // Reading again, the device catches up and its session answers as before.
    loop.run([&] {
        pipe->hold(false);
        return 0;
    });
    device.channel->send(TermFrame::input(session, bytesOfText("\x03")));
    device.channel->send(TermFrame::input(session, bytesOfText("echo caught-$((6*7))-up\n")));
    EXPECT_TRUE(device.waitForOutput(session, "caught-42-up", 2 * kPatience));

    viewer.connection->close();
    viewerLoop.finish();
}

} // namespace
