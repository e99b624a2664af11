// Places for connections still in their handshake are counted per source: one neighbour's idle
// connections push out only its own oldest, which is refused so that it can tell it was turned
// away ("busy" through the relay, a reset over TCP), never told it is not paired.
#include "GatewayFixture.hpp"
#include "core/common/Base64.hpp"

#include <atomic>

using namespace welmo;
using namespace welmo::testing;

namespace {

class HandshakePlaces : public GatewayFixture {
  protected:
    void SetUp() override {
        GatewayFixture::SetUp();
        startHost();
    }

    // A TCP connection from `from` (any loopback address) to the gateway.
    boost::asio::ip::tcp::socket connectFrom(const std::string& from, boost::asio::io_context& io) {
        boost::asio::ip::tcp::socket socket(io);
        socket.open(boost::asio::ip::tcp::v4());
        socket.bind({boost::asio::ip::make_address(from), 0});
        socket.connect({boost::asio::ip::make_address("127.0.0.1"), gateway->port().value_or(1)});
        return socket;
    }

    // The gateway's thread reads the clock and tells of ended links until the fixture ends it,
    // after the test's own body: what it reaches lives as long as the fixture.
    std::mutex lock;
    std::vector<std::string> told;
    std::atomic<int> minutes{0};
};

// A connection that says nothing, and how the gateway ended it.
struct Silent {
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket{io};

    enum class End { open, quietly, reset };
    End end(std::chrono::milliseconds within) {
        ::timeval tv{};
        tv.tv_sec = long(within.count() / 1000);
        tv.tv_usec = long(within.count() % 1000) * 1000;
        ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char byte;
        ssize_t n = ::recv(socket.native_handle(), &byte, 1, 0);
        if (n == 0) {
            return End::quietly;
        }
        return n < 0 && errno == ECONNRESET ? End::reset : End::open;
    }
};

TEST_F(HandshakePlaces, FortyIdleConnectionsFromOneAddressKeepNoDeviceFromAnotherOut) {
    startGateway();
    ASSERT_TRUE(waitForPort(true));
    std::vector<std::unique_ptr<Silent>> idle;
    for (int i = 0; i < 40; ++i) {
        idle.push_back(std::make_unique<Silent>());
        idle.back()->socket = connectFrom("127.0.0.1", idle.back()->io);
    }
    // The newest keep their places; the oldest were turned away with a reset.
    ASSERT_TRUE(eventually([&] { return gateway->linkCount() == 8; })) << gateway->linkCount();
    EXPECT_EQ(idle.front()->end(std::chrono::seconds(10)), Silent::End::reset);
    EXPECT_EQ(idle.back()->end(std::chrono::milliseconds(200)), Silent::End::open);

    // On the loop that runs the device's side.
    auto device = connectOver(TCPPipe::make(connectFrom("127.0.0.2", loop.io)),
                              RemoteIdentity::newPairing().code, X25519PrivateKey::generate());
    ASSERT_TRUE(device.log->waitReady());
    device.send(TermMessage{"list"});
    EXPECT_TRUE(device.expect("sessions"));
    // The device took nobody's place.
    EXPECT_EQ(idle.back()->end(std::chrono::milliseconds(200)), Silent::End::open);
}

TEST_F(HandshakePlaces, BeyondTheWholeBoundTheSourceHoldingMostGivesUpItsOldest) {
    startGateway([](RemoteGateway& g) {
        g.maxPendingPerSource = 8;
        g.maxPendingHandshakes = 4;
    });
    ASSERT_TRUE(waitForPort(true));
    std::vector<std::unique_ptr<Silent>> many;
    for (int i = 0; i < 3; ++i) {
        many.push_back(std::make_unique<Silent>());
        many.back()->socket = connectFrom("127.0.0.1", many.back()->io);
    }
    Silent other;
    other.socket = connectFrom("127.0.0.3", other.io);
    ASSERT_TRUE(eventually([&] { return gateway->linkCount() == 4; }));
    Silent newcomer;
    newcomer.socket = connectFrom("127.0.0.2", newcomer.io);
    EXPECT_EQ(many.front()->end(std::chrono::seconds(10)), Silent::End::reset);
    EXPECT_EQ(other.end(std::chrono::milliseconds(200)), Silent::End::open);
    EXPECT_EQ(newcomer.end(std::chrono::milliseconds(200)), Silent::End::open);
}

TEST_F(HandshakePlaces, ThroughTheRelayTheOldestIsToldItIsBusy) {
    startRelay();
    startGateway([](RemoteGateway& g) {
        g.useRelay = true;
        g.maxPendingFromRelay = 1;
    });
    ASSERT_TRUE(eventually([&] { return gateway->relayState().connected; }));
    // Through its handshake but silent since: still holding its place.
    auto first = connectRelay(RemoteIdentity::newPairing().code);
    ASSERT_TRUE(first.log->waitReady());
    auto second = connectRelay(RemoteIdentity::newPairing().code);
    ASSERT_TRUE(second.log->waitReady());
    EXPECT_EQ(first.log->waitClosed(), "busy");
    second.send(TermMessage{"list"});
    EXPECT_TRUE(second.expect("sessions"));
}

TEST_F(HandshakePlaces, WhyALinkEndedIsTold) {
    // A source's ended connections are told once a minute: each of these comes a minute later.
    startGateway([&](RemoteGateway& g) {
        g.maxPendingPerSource = 1;
        g.now = [this] { return RemoteGateway::SteadyClock::now() + std::chrono::minutes(minutes.load()); };
        g.onLinkEnded = [this](const std::string& text) {
            std::lock_guard guard(lock);
            told.push_back(text);
        };
    });
    ASSERT_TRUE(waitForPort(true));
    auto device = connectTCP(RemoteIdentity::newPairing().code);
    ASSERT_TRUE(device.log->waitReady());
    device.send(TermMessage{"list"});
    ASSERT_TRUE(device.expect("sessions"));
    auto stranger = connectTCP(std::nullopt);
    EXPECT_EQ(stranger.log->waitClosed(), std::nullopt);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard guard(lock);
        return !told.empty();
    }));
    ++minutes;
    Silent a, b;
    a.socket = connectFrom("127.0.0.1", a.io);
    b.socket = connectFrom("127.0.0.1", b.io);
    EXPECT_EQ(a.end(std::chrono::seconds(10)), Silent::End::reset);
    RemoteIdentity::removeDevice(RemoteIdentity::devices().front().id());
    EXPECT_EQ(device.log->waitClosed(), std::nullopt);

    std::string id = base64URLEncoded(device.key.publicKey()).substr(0, 8);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard guard(lock);
        return told.size() >= 3;
    }));
    std::lock_guard guard(lock);
    EXPECT_EQ(told, (std::vector<std::string>{"connection from 127.0.0.1 closed: not paired",
                                              "connection from 127.0.0.1 closed: busy",
                                              "device " + id + ": link closed: device unpaired"}));
}

} // namespace
