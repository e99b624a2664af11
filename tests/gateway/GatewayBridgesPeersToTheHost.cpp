// The gateway's TCP door with a real session host behind it: pairing, the bridge both ways, the
// operations that never reach the host, revocation, switching off and replayed handshakes.
#include "GatewayFixture.hpp"
#include "RemoteCore/RemoteOp.hpp"
#include "core/common/Base64.hpp"

#include <boost/asio/connect.hpp>
#include <thread>

using namespace welmo;
using namespace welmo::testing;

namespace {

// Adds nothing to GatewayFixture; it only gives these tests their suite name.
class Gateway : public GatewayFixture {};

// Builds a create request for a session that runs the command in an 80 by 24 terminal; the reply
// is a "created" message whose session names where input and output go.
TermMessage createRunning(const std::string& command) {
    TermMessage create{"create"};
    create.command = command;
    create.cols = 80;
    create.rows = 24;
    return create;
}

} // namespace

// A fresh pairing code lets the peer through the handshake. The gateway's hello then names this
// machine, and the peer's messages reach a real host session over the bridge.
TEST_F(Gateway, APairedPeerReachesAHostSessionAndBack) {
    startHost();
    startGateway();
    ASSERT_TRUE(waitForPort(true));
    auto pairing = RemoteIdentity::newPairing();
    // The code goes into the peer's hello through connectOver, and the gateway pairs the peer's
    // key on it.
    auto peer = connectTCP(pairing.code);
    ASSERT_TRUE(peer.log->waitReady());
    auto hello = RemoteHello::decode(*peer.log->peerHello);
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->macID, RemoteIdentity::macID());
    EXPECT_EQ(hello->name, RemoteIdentity::macName());
    EXPECT_EQ(hello->version, 1);
    // Only the peer's hello, built in connectOver, carries a code; the gateway's own hello never
    // does.
    EXPECT_FALSE(hello->pairingCode);

    // The host answers the peer's control messages and its session's output comes back.
    peer.send(createRunning("cat"));
    auto created = peer.expect("created");
    ASSERT_TRUE(created && created->session);
    // Input is a raw input frame for the session, not a control message; cat echoes it back as
    // output frames, which waitForOutput gathers into peer.output.
    peer.channel->send(TermFrame::input(*created->session, bytesOfText("through-the-gateway\n")));
    EXPECT_TRUE(peer.waitForOutput(*created->session, "through-the-gateway"));
    peer.send(TermMessage{"list"});
    auto sessions = peer.expect("sessions");
    ASSERT_TRUE(sessions && sessions->sessions);
    // Exactly the one session created above, since each test gets a fresh host.
    ASSERT_EQ(sessions->sessions->size(), 1u);
    // The host knows the bridge as the client "remote".
    EXPECT_EQ(host->onQueue([&] { return host->clientCount(); }), 1u);
}

// Operations starting with "welmo." go to the services callback. When the callback returns
// nullopt, the gateway answers with an "unknown op" error itself. Names without the prefix pass to
// the host and never touch the callback, as the call counter shows.
TEST_F(Gateway, WelmoOperationsGoToTheServicesAndNeverToTheHost) {
    startHost();
    std::atomic<int> calls{0};
    // Declared after calls, so the gateway ends before the counter that the services lambda
    // captures by reference goes out of scope.
    auto gatewayEnd = gatewayEndsHere();
    startGateway([&](RemoteGateway& g) {
        g.services = [&](const TermMessage& request) -> std::optional<TermMessage> {
            ++calls;
            if (request.op == RemoteOp::status) {
                return RemoteOp::message(request.op, RemoteResult{true, "served", std::nullopt});
            }
            return std::nullopt;
        };
    });
    ASSERT_TRUE(waitForPort(true));
    auto peer = connectTCP(RemoteIdentity::newPairing().code);
    ASSERT_TRUE(peer.log->waitReady());

    peer.send(RemoteOp::bare(RemoteOp::status));
    auto served = peer.expect(std::string(RemoteOp::status));
    ASSERT_TRUE(served);
    EXPECT_EQ(RemoteOp::decode<RemoteResult>(*served), (RemoteResult{true, "served", std::nullopt}));

    // Each of these reaches the callback, which returns nullopt, so the gateway answers "error"
    // with no data, even for the bare prefix "welmo.".
    for (std::string op : {"welmo.nosuch", "welmo.external.read", "welmo."}) {
        peer.send(RemoteOp::bare(op));
        auto answer = peer.expect("error");
        ASSERT_TRUE(answer) << op;
        EXPECT_EQ(answer->error, "unknown op " + op);
        EXPECT_FALSE(answer->data);
    }
    // Four calls: status plus the three unknown ops above.
    EXPECT_EQ(calls.load(), 4);
    // A name without the prefix is the host's: it answers with its own error.
    peer.send(TermMessage{"nosuch"});
    auto hostAnswer = peer.expect("error");
    ASSERT_TRUE(hostAnswer);
    EXPECT_EQ(hostAnswer->error, "unknown op nosuch");
    // Still four: the plain "nosuch" went to the host, not to the services callback.
    EXPECT_EQ(calls.load(), 4);
}

// welmo.slow blocks inside the services callback until the promise is set. A later services call
// and a host request must both be answered in the meantime.
TEST_F(Gateway, ALongServicesCallHoldsUpNeitherFramesNorOtherCalls) {
    startHost();
    std::promise<void> release;
    // The future is shared so the lambda can hold its own copy and wait on it while the test keeps
    // the promise.
    auto released = release.get_future().share();
    startGateway([&](RemoteGateway& g) {
        g.services = [released](const TermMessage& request) -> std::optional<TermMessage> {
            if (request.op == "welmo.slow") {
                released.wait();
            }
            return RemoteOp::message(request.op, RemoteResult{true, request.op, std::nullopt});
        };
    });
    ASSERT_TRUE(waitForPort(true));
    auto peer = connectTCP(RemoteIdentity::newPairing().code);
    ASSERT_TRUE(peer.log->waitReady());
    peer.send(RemoteOp::bare("welmo.slow"));
    peer.send(RemoteOp::bare("welmo.fast"));
    // This answer arrives while welmo.slow is still waiting, so one blocked call does not hold
    // back the next.
    EXPECT_TRUE(peer.expect("welmo.fast"));
    peer.send(TermMessage{"list"});
    EXPECT_TRUE(peer.expect("sessions"));
    // Released only now; the slow answer still arrives afterwards, and expect skips anything else
    // that comes with it.
    release.set_value();
    EXPECT_TRUE(peer.expect("welmo.slow"));
}

// A pairing code works once: a second use of it, or a hello with no code from an unknown key, gets
// no handshake answer and adds no device or host client.
TEST_F(Gateway, AUsedCodeAndAStrangerAreRefusedAndReachNothing) {
    startHost();
    startGateway();
    ASSERT_TRUE(waitForPort(true));
    // One code, used twice; the first connection uses it up.
    auto code = RemoteIdentity::newPairing().code;
    auto first = connectTCP(code);
    ASSERT_TRUE(first.log->waitReady());

    // The gateway gives no answer: over TCP the peer sees its stream end before the handshake did.
    auto second = connectTCP(code);
    // nullopt means the channel ended with no reason given, as opposed to "(still open)" on
    // timeout; no hello came back from the gateway.
    EXPECT_EQ(second.log->waitClosed(), std::nullopt);
    EXPECT_FALSE(second.log->peerHello);
    auto stranger = connectTCP(std::nullopt);
    EXPECT_EQ(stranger.log->waitClosed(), std::nullopt);
    EXPECT_FALSE(stranger.log->peerHello);
    // Only the first peer's key was added to the paired devices.
    EXPECT_EQ(RemoteIdentity::devices().size(), 1u);
    // Only the first peer's bridge reached the host (once it said something).
    first.send(TermMessage{"list"});
    // The bridge to the host opens on a peer's first message, so the list reply comes before
    // counting, and the host then has one client, not three.
    ASSERT_TRUE(first.expect("sessions"));
    EXPECT_EQ(host->onQueue([&] { return host->clientCount(); }), 1u);

    // A paired device comes back with its own key and no code.
    auto again = connectTCP(std::nullopt, first.key);
    EXPECT_TRUE(again.log->waitReady());
}

// Two devices are paired and both bridged to the host. Removing one device closes its channel and
// leaves the other working.
TEST_F(Gateway, RevokingOneDeviceClosesOnlyItsChannel) {
    startHost();
    startGateway();
    ASSERT_TRUE(waitForPort(true));
    auto kept = connectTCP(RemoteIdentity::newPairing().code);
    ASSERT_TRUE(kept.log->waitReady());
    auto revoked = connectTCP(RemoteIdentity::newPairing().code);
    ASSERT_TRUE(revoked.log->waitReady());
    kept.send(TermMessage{"list"});
    revoked.send(TermMessage{"list"});
    ASSERT_TRUE(kept.expect("sessions"));
    ASSERT_TRUE(revoked.expect("sessions"));

    // A device is removed by the base64url form of its public key.
    RemoteIdentity::removeDevice(base64URLEncoded(revoked.key.publicKey()));
    EXPECT_EQ(revoked.log->waitClosed(), std::nullopt);
    // A one-second wait that times out with "(still open)" shows the kept channel survived.
    EXPECT_EQ(kept.log->waitClosed(std::chrono::seconds(1)), "(still open)");
    kept.send(TermMessage{"list"});
    EXPECT_TRUE(kept.expect("sessions"));
    // Polled, because the host may still be dropping the revoked bridge's client when the list
    // reply arrives.
    EXPECT_TRUE(eventually([&] { return host->onQueue([&] { return host->clientCount(); }) == 1; }));
}

TEST_F(Gateway, SwitchingOffClosesEverythingAndSwitchingOnListensAgain) {
    startHost();
    // The owner's switch is followed on the real rhythm.
    startGateway([](RemoteGateway& g) { g.tickInterval = std::chrono::milliseconds(3000); });
    ASSERT_TRUE(waitForPort(true));
    auto peer = connectTCP(RemoteIdentity::newPairing().code);
    ASSERT_TRUE(peer.log->waitReady());
    EXPECT_TRUE(gateway->isActive());

    RemoteIdentity::setEnabled(false);
    // Timed from just after the switch; six seconds is two ticks of 3 s.
    auto off = std::chrono::steady_clock::now();
    EXPECT_EQ(peer.log->waitClosed(), std::nullopt);
    // waitForPort(false) returns the last port it saw, so nullopt here means the listener is gone.
    EXPECT_FALSE(waitForPort(false));
    EXPECT_FALSE(gateway->isActive());
    // One tick at most, with room for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - off, std::chrono::seconds(6));

    RemoteIdentity::setEnabled(true);
    auto port = waitForPort(true);
    ASSERT_TRUE(port);
    // The pairing survived off and on: the earlier key reconnects without a code.
    auto back = connectTCP(std::nullopt, peer.key);
    EXPECT_TRUE(back.log->waitReady());
}

// Switched off before the gateway starts: after 300 ms it has no port and is not active.
TEST_F(Gateway, StartedWhileOffItListensToNobody) {
    RemoteIdentity::setEnabled(false);
    startHost();
    startGateway();
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(gateway->port());
    EXPECT_FALSE(gateway->isActive());
}

// The handshake needs no host. The first message needs the host socket, which nothing serves, so
// the channel closes and the gateway drops the link.
TEST_F(Gateway, WithoutAHostTheChannelClosesAtTheFirstMessage) {
    startGateway();
    ASSERT_TRUE(waitForPort(true));
    auto peer = connectTCP(RemoteIdentity::newPairing().code);
    ASSERT_TRUE(peer.log->waitReady());
    peer.send(TermMessage{"list"});
    EXPECT_EQ(peer.log->waitClosed(), std::nullopt);
    EXPECT_TRUE(eventually([&] { return gateway->linkCount() == 0; }));
}

// A replayed first handshake message gets an answer, but whatever follows can't be read, so the
// connection closes without ever opening a host client.
TEST_F(Gateway, AReplayedFirstHandshakeMessageOpensNoHostConnection) {
    startHost();
    startGateway();
    auto port = waitForPort(true);
    ASSERT_TRUE(port);
    boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::make_address("127.0.0.1"), *port);
    // The RecordingPipe keeps each message sent over the TCP pipe, so the genuine first handshake
    // message can be taken out and sent again.
    auto capture = std::make_shared<RecordingPipe>(TCPPipe::connecting(loop.queue(), endpoint));
    auto genuine = connectOver(capture, RemoteIdentity::newPairing().code, X25519PrivateKey::generate());
    ASSERT_TRUE(genuine.log->waitReady());
    Bytes messageA = [&] {
        std::lock_guard g(capture->lock);
        // Read under the pipe's lock, since the channel sends through it on the loop's queue.
        return capture->sent.at(0);
    }();
    // The genuine channel closes and its host client goes before the replay, so any client counted
    // later could only come from the replay.
    genuine.channel->close();
    ASSERT_TRUE(genuine.log->waitClosed() != std::string("(still open)"));
    EXPECT_TRUE(eventually([&] { return host->onQueue([&] { return host->clientCount(); }) == 0; }));

    // Someone who recorded it sends it again, and then anything it likes.
    auto replay = TCPPipe::connecting(loop.queue(), endpoint);
    kept.push_back(replay);
    // The replay logs the raw pipe with no channel of its own and sends the recorded bytes as they
    // are.
    auto log = startLogged(*replay, loop.queue());
    ASSERT_TRUE(log->waitReady());
    replay->send(messageA);
    // The gateway answers the replayed message like any first handshake message.
    auto answer = log->nextMessage();
    ASSERT_TRUE(answer) << "the handshake's answer";
    // 64 bytes that don't decrypt: the gateway closes, and 200 ms later the host still has no
    // client.
    replay->send(Bytes(64, 0x5a));
    EXPECT_NE(log->waitClosed(), "(still open)");
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(host->onQueue([&] { return host->clientCount(); }), 0u);
}

// With one pending-handshake place and half a second per handshake, a replay that falls silent
// after the answer loses its place when that time runs out, and the real device gets through.
TEST_F(Gateway, AReplayedFirstHandshakeMessageHoldsNoPlaceForLong) {
    startHost();
    startGateway([](RemoteGateway& g) {
        g.maxPendingHandshakes = 1;
        g.handshakeTime = 500ms;
    });
    auto port = waitForPort(true);
    ASSERT_TRUE(port);
    boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::make_address("127.0.0.1"), *port);
    auto capture = std::make_shared<RecordingPipe>(TCPPipe::connecting(loop.queue(), endpoint));
    // Kept so the same device can come back without a code at the end.
    X25519PrivateKey key = X25519PrivateKey::generate();
    auto genuine = connectOver(capture, RemoteIdentity::newPairing().code, key);
    ASSERT_TRUE(genuine.log->waitReady());
    Bytes messageA = [&] {
        std::lock_guard g(capture->lock);
        return capture->sent.at(0);
    }();
    genuine.channel->close();
    ASSERT_TRUE(eventually([&] { return gateway->linkCount() == 0; }));

    // Replayed and then silent: it can never send a message that decrypts, so it takes no place
    // from the device itself for longer than a handshake may take.
    auto replay = TCPPipe::connecting(loop.queue(), endpoint);
    kept.push_back(replay);
    auto log = startLogged(*replay, loop.queue());
    ASSERT_TRUE(log->waitReady());
    replay->send(messageA);
    ASSERT_TRUE(log->nextMessage()) << "the handshake's answer";
    // Closed by the gateway once handshakeTime ran out, not by the test.
    EXPECT_NE(log->waitClosed(), "(still open)");
    // Same key, no code: paired by the genuine handshake, the device gets its place.
    auto back = connectTCP(std::nullopt, key);
    EXPECT_TRUE(back.log->waitReady());
}
