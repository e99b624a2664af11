/*
 * Tests pairs of SecureChannels over one loopback TCP connection, both driven by the fixture's
 * loop. ChannelTest::connect builds each pair: an initiator holding the mac's public key and a
 * responder whose authorize callback records what it was shown. Each channel's events go to a
 * ChannelLog, which the tests wait on for readiness, frames and the close reason. Each side's
 * TCPPipe is wrapped in a RecordingPipe, whose sizes() lets a test check exactly which messages a
 * side put on the wire.
 */
#include "Channels.hpp"
#include "RemoteCore/TCPPipe.hpp"

#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

using namespace welmo;
using namespace welmo::testing;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// authorizedKey and authorizedHello are filled in by the responder's authorize callback, so tests
// can check it saw the initiator's static key and hello.
struct ChannelTest : NetTest {
    X25519PrivateKey macKey = X25519PrivateKey::generate();
    X25519PrivateKey phoneKey = X25519PrivateKey::generate();
    std::shared_ptr<RecordingPipe> initiatorPipe, responderPipe;
    std::shared_ptr<SecureChannel> initiator, responder;
    std::shared_ptr<ChannelLog> initiatorLog = std::make_shared<ChannelLog>();
    std::shared_ptr<ChannelLog> responderLog = std::make_shared<ChannelLog>();
    std::optional<X25519PublicKey> authorizedKey;
    Bytes authorizedHello;

    // Two channels over one loopback connection; the responder admits everyone unless told not to.
    void connect(
        bool admit = true, bool setAuthorize = true, std::function<void()> beforeStart = [] {}) {
        tcp::acceptor acceptor(loop.io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        tcp::socket client(loop.io);
        // The connect blocks until the kernel completes the loopback connection, which then waits
        // in the listen backlog, so the accept below returns at once on the same io_context.
        client.connect(acceptor.local_endpoint());
        // Every object goes through keep, which holds it in kept; a test that must drop its own
        // references removes them from kept as well.
        initiatorPipe = keep(std::make_shared<RecordingPipe>(TCPPipe::make(std::move(client))));
        responderPipe = keep(std::make_shared<RecordingPipe>(TCPPipe::make(acceptor.accept())));
        initiator = keep(SecureChannel::make(initiatorPipe, NoiseIK::Role::initiator, phoneKey,
                                             macKey.publicKey(), loop.queue()));
        responder = keep(
            SecureChannel::make(responderPipe, NoiseIK::Role::responder, macKey, std::nullopt, loop.queue()));
        initiatorLog->watch(*initiator);
        responderLog->watch(*responder);
        if (setAuthorize) {
            // The callback returns the responder's reply hello, or nullopt to refuse the peer; it
            // captures this, so it needs the fixture alive for as long as the responder is.
            responder->authorize = [this, admit](const X25519PublicKey& key,
                                                 const Bytes& hello) -> std::optional<Bytes> {
                authorizedKey = key;
                authorizedHello = hello;
                if (!admit) {
                    return std::nullopt;
                }
                return bytesOfText("{\"role\":\"mac\"}");
            };
        }
        // beforeStart runs on the loop before either side starts, so anything it sends is given to
        // a channel that is still handshaking.
        loop.run([&] {
            beforeStart();
            responder->start();
            initiator->start(bytesOfText("{\"role\":\"phone\"}"));
            return 0;
        });
    }
};

TEST_F(ChannelTest, BothSidesBecomeReadyWithEachOthersHello) {
    connect();
    ASSERT_TRUE(initiatorLog->waitReady());
    ASSERT_TRUE(responderLog->waitReady());
    EXPECT_EQ(*initiatorLog->peerHello, bytesOfText("{\"role\":\"mac\"}"));
    EXPECT_EQ(*responderLog->peerHello, bytesOfText("{\"role\":\"phone\"}"));
    EXPECT_EQ(authorizedKey, phoneKey.publicKey());
    EXPECT_EQ(authorizedHello, bytesOfText("{\"role\":\"phone\"}"));
    // peerKey is read through loop.run, on the channels' own queue, rather than from the test
    // thread.
    EXPECT_EQ(loop.run([&] { return responder->peerKey(); }), phoneKey.publicKey());
    EXPECT_EQ(loop.run([&] { return initiator->peerKey(); }), macKey.publicKey());
}

TEST_F(ChannelTest, AFrameGoesOutInPiecesOfAtMost60000BytesAndArrivesWhole) {
    connect();
    ASSERT_TRUE(initiatorLog->waitReady());
    ASSERT_TRUE(responderLog->waitReady());
    struct Row {
        size_t encoded;
        // Rows straddle the piece limit: 60,001 encoded bytes go out as a full piece of 60,000
        // plus a piece of 1.
        std::vector<size_t> pieces; // plain sizes; each travels with the cipher's 16-byte tag
    };
    const Row rows[] = {
        {60'000, {60'000}},
        {60'001, {60'000, 1}},
        {150'000, {60'000, 60'000, 30'000}},
    };
    uint8_t fill = 0x30;
    for (const auto& row : rows) {
        // The pipe has already recorded the handshake message, so only entries added after this
        // point belong to the frame.
        size_t before = initiatorPipe->sizes().size();
        TermFrame frame = dataFrame(row.encoded, fill++);
        ASSERT_EQ(frame.encoded().size(), row.encoded);
        initiator->send(frame);
        auto got = responderLog->nextFrame();
        ASSERT_TRUE(got) << row.encoded;
        EXPECT_EQ(*got, frame) << row.encoded;
        auto sizes = initiatorPipe->sizes();
        // The cast to long is there because iterator arithmetic takes a signed offset.
        std::vector<size_t> sent(sizes.begin() + long(before), sizes.end());
        std::vector<size_t> expected;
        for (size_t p : row.pieces) {
            // Each sealed piece is 16 bytes longer than its plaintext: for example, 30,000 plain
            // bytes leave the pipe as 30,016.
            expected.push_back(p + 16);
        }
        EXPECT_EQ(sent, expected) << row.encoded;
    }
    // And back the other way, several frames back to back, in order.
    for (int i = 1; i <= 3; ++i) {
        responder->send(TermFrame::control(TermMessage{.op = "n" + std::to_string(i)}));
    }
    for (int i = 1; i <= 3; ++i) {
        auto got = initiatorLog->nextFrame();
        ASSERT_TRUE(got);
        EXPECT_EQ(got->message.op, "n" + std::to_string(i));
    }
}

// The pieces of a large frame are sealed side by side: whatever order that finishes in, they go
// out in order under consecutive nonces, and each frame's bytes stay its own.
TEST_F(ChannelTest, LargeFramesSealedInPiecesArriveWholeAndInOrderBothWays) {
    connect();
    ASSERT_TRUE(initiatorLog->waitReady());
    ASSERT_TRUE(responderLog->waitReady());
    auto patterned = [](size_t size, size_t seed) {
        Bytes data(size);
        for (size_t i = 0; i < size; ++i) {
            // The i / 60'000 term changes the pattern from one piece to the next, so two pieces
            // swapped in transit would not compare equal.
            data[i] = uint8_t((i * 131 + i / 60'000 * 7 + seed) ^ (i >> 9));
        }
        return data;
    };
    const size_t sizes[] = {1'048'576, 180'000, 7, 600'000, 60'000, 1'048'576};
    std::vector<TermFrame> toResponder, toInitiator;
    for (size_t i = 0; i < std::size(sizes); ++i) {
        toResponder.push_back(TermFrame::output("s" + std::to_string(i), patterned(sizes[i], i)));
        toInitiator.push_back(TermFrame::input("t" + std::to_string(i), patterned(sizes[i], 100 + i)));
    }
    crossFrames(*initiator, *initiatorLog, toResponder, *responder, *responderLog, toInitiator);
    initiator->send(TermFrame::control(TermMessage{.op = "after"}));
    auto after = responderLog->nextFrame();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->message.op, "after");
    // Heavy traffic in both directions must leave both channels open.
    EXPECT_EQ(loop.run([&] { return initiator->isOpen() && responder->isOpen(); }), true);
}

TEST_F(ChannelTest, AResponderThatDoesNotAuthoriseClosesWithNotPaired) {
    // A refusing callback and no callback at all must both end in "not paired".
    for (bool setAuthorize : {true, false}) {
        // Fresh logs each round, because connect watches the new channels with whatever logs the
        // fixture holds.
        initiatorLog = std::make_shared<ChannelLog>();
        responderLog = std::make_shared<ChannelLog>();
        connect(false, setAuthorize);
        EXPECT_EQ(responderLog->waitClosed(), "not paired") << setAuthorize;
        // No reply went out: the initiator sees its stream end, with no reason.
        EXPECT_EQ(initiatorLog->waitClosed(), std::nullopt) << setAuthorize;
        EXPECT_EQ(initiatorLog->readyCount, 0);
        // The responder's pipe sent nothing at all, not even a handshake reply.
        EXPECT_EQ(responderPipe->sizes().size(), 0u);
    }
}

TEST_F(ChannelTest, FramesBeforeReadyAndAfterCloseAreDropped) {
    // Queued while the channel is still handshaking.
    connect(true, true, [&] { initiator->send(TermFrame::control(TermMessage{.op = "early"})); });
    ASSERT_TRUE(initiatorLog->waitReady());
    ASSERT_TRUE(responderLog->waitReady());
    initiator->send(TermFrame::control(TermMessage{.op = "on time"}));
    auto got = responderLog->nextFrame();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->message.op, "on time");
    initiator->close();
    // The second close must not report again: closedCount is checked to be 1 below.
    initiator->close();
    initiator->send(TermFrame::control(TermMessage{.op = "late"}));
    EXPECT_EQ(initiatorLog->waitClosed(), std::nullopt);
    EXPECT_EQ(responderLog->waitClosed(), std::nullopt);
    EXPECT_EQ(initiatorLog->closedCount, 1);
    // Neither "early" nor "late" reached the responder.
    EXPECT_TRUE(responderLog->frames.empty());
}

// The owner hands over a last frame and closes at once, as the gateway does when the host hangs up:
// the frame goes out before the channel ends, whether it was sealed on the queue or on the workers,
// and whether or not the owner still holds the channel after closing it.
TEST_F(ChannelTest, AFrameSentJustBeforeCloseStillGoesOut) {
    // The sizes run from a single small piece to one full 60,000-byte piece, with 16,384 and
    // 16,385 side by side.
    for (bool letGo : {false, true}) {
        for (size_t encoded : {1'000, 16'384, 16'385, 60'000}) {
            initiatorLog = std::make_shared<ChannelLog>();
            responderLog = std::make_shared<ChannelLog>();
            connect();
            ASSERT_TRUE(initiatorLog->waitReady()) << encoded;
            ASSERT_TRUE(responderLog->waitReady()) << encoded;
            TermFrame last = dataFrame(encoded, 0x5A);
            // Send, close and the late send happen within one turn of the loop, so close is called
            // before the last frame can have gone out.
            loop.run([&] {
                initiator->send(last);
                initiator->close();
                // A frame given after close is not sent.
                initiator->send(TermFrame::control(TermMessage{.op = "late"}));
                if (letGo) {
                    // A shared_ptr<void> compares equal to the one in kept because shared_ptr
                    // equality compares the stored pointers.
                    std::erase(kept, std::shared_ptr<void>(initiator));
                    std::erase(kept, std::shared_ptr<void>(initiatorPipe));
                    initiator.reset();
                    initiatorPipe.reset();
                }
                return 0;
            });
            EXPECT_EQ(initiatorLog->waitClosed(), std::nullopt) << letGo << " " << encoded;
            EXPECT_EQ(responderLog->waitClosed(), std::nullopt) << letGo << " " << encoded;
            std::lock_guard g(responderLog->lock);
            // Exactly one frame arrives: the last one, and never "late".
            ASSERT_EQ(responderLog->frames.size(), 1u) << letGo << " " << encoded;
            EXPECT_TRUE(responderLog->frames.front() == last) << letGo << " " << encoded;
            EXPECT_EQ(initiatorLog->closedCount, 1) << letGo << " " << encoded;
        }
    }
}

// A peer that connects and says nothing, or half a message, holds no handshake open for long.
TEST_F(ChannelTest, AChannelNotReadyInTimeIsClosed) {
    tcp::acceptor acceptor(loop.io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    // rawIO is never run; the silent peer uses only blocking calls on it.
    asio::io_context rawIO;
    tcp::socket silent(rawIO);
    silent.connect(acceptor.local_endpoint());
    // The four-byte length prefix announces a 100-byte message, but only 2 body bytes follow, so
    // the handshake message never completes.
    asio::write(silent, asio::buffer(Bytes{0, 0, 0, 100, 1, 2}));
    auto pipe = keep(TCPPipe::make(acceptor.accept()));
    responder = keep(SecureChannel::make(pipe, NoiseIK::Role::responder, macKey, std::nullopt, loop.queue()));
    // A short deadline keeps the test fast; the default is left alone in the other tests.
    responder->handshakeTime = std::chrono::milliseconds(200);
    responderLog->watch(*responder);
    loop.run([&] {
        responder->start();
        return 0;
    });
    EXPECT_EQ(responderLog->waitClosed(), "handshake: timed out");
    uint8_t b;
    boost::system::error_code ec;
    // End of file on the blocking read shows the responder closed its end of the socket after the
    // timeout.
    silent.read_some(asio::buffer(&b, 1), ec);
    EXPECT_EQ(ec, asio::error::eof);
}

// Garbage after the handshake: the frames before it were delivered, then the channel ends.
TEST_F(ChannelTest, ATransportMessageThatDoesNotDecryptEndsTheChannel) {
    connect();
    ASSERT_TRUE(initiatorLog->waitReady());
    ASSERT_TRUE(responderLog->waitReady());
    initiator->send(TermFrame::control(TermMessage{.op = "first"}));
    ASSERT_TRUE(responderLog->nextFrame());
    loop.run([&] {
        // Forty bytes sent straight into the initiator's pipe bypass its cipher, so the responder
        // cannot decrypt them.
        initiatorPipe->send(Bytes(40, 0xEE));
        return 0;
    });
    EXPECT_EQ(responderLog->waitClosed(), "decrypt");
}

TEST_F(ChannelTest, AFirstMessageTooShortEndsTheResponderWithBadMessage) {
    tcp::acceptor acceptor(loop.io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    tcp::socket client(loop.io);
    client.connect(acceptor.local_endpoint());
    // A bare TCPPipe plays the initiator, so its first message can be arbitrary bytes instead of a
    // real handshake.
    auto raw = keep(TCPPipe::make(std::move(client)));
    auto rawLog = startLogged(*raw, loop.queue());
    responder = keep(SecureChannel::make(TCPPipe::make(acceptor.accept()), NoiseIK::Role::responder, macKey,
                                         std::nullopt, loop.queue()));
    responderLog->watch(*responder);
    loop.run([&] {
        responder->start();
        // Fifty bytes are shorter than a valid first handshake message, so the responder rejects
        // it as badMessage.
        raw->send(Bytes(50, 1));
        return 0;
    });
    EXPECT_EQ(responderLog->waitClosed(), "badMessage");
    // A failed handshake leaves the responder with no peer key.
    EXPECT_EQ(loop.run([&] { return responder->peerKey(); }), std::nullopt);
}

} // namespace
