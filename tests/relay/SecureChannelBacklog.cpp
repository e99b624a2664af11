// What a channel holds for a peer that reads slowly or not at all: it says when it is backlogged
// and when that has passed, and a peer that never reads ends it instead of making it grow.
#include "Channels.hpp"
#include "RemoteCore/NoiseCipherState.hpp"
#include "RemoteCore/TCPPipe.hpp"

#include <future>
#include <gtest/gtest.h>
#include <optional>
#include <thread>

using namespace welmo;
using namespace welmo::testing;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

bool eventually(const std::function<bool()>& condition) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The receiving side's pipe, whose reading the test holds, whatever its channel would do.
struct HeldPipe final : MessagePipe {
    std::shared_ptr<TCPPipe> inner;
    explicit HeldPipe(std::shared_ptr<TCPPipe> inner) : inner(std::move(inner)) {}
    void start(Queue q, Ready r, Message m, Closed c) override {
        inner->start(q, std::move(r), std::move(m), std::move(c));
    }
    void send(Bytes bytes) override { inner->send(std::move(bytes)); }
    void close() override { inner->close(); }
};

// The sending side's pipe, which from the moment it is stuck takes every message into an outbox
// that never drains, counting each as a TCP pipe does (its length prefix too). `whileSending` runs
// inside the first send after that, as a sender on another thread may at that moment.
struct StuckPipe final : MessagePipe {
    std::shared_ptr<TCPPipe> inner;
    bool stuck = false;
    size_t held = 0;
    std::function<void()> whileSending;
    explicit StuckPipe(std::shared_ptr<TCPPipe> inner) : inner(std::move(inner)) {}
    void start(Queue q, Ready r, Message m, Closed c) override {
        inner->start(q, std::move(r), std::move(m), std::move(c));
    }
    void send(Bytes bytes) override {
        if (!stuck) {
            inner->send(std::move(bytes));
            return;
        }
        held += outboxPerMessage + bytes.size();
        if (auto run = std::exchange(whileSending, nullptr)) {
            run();
        }
    }
    void close() override { inner->close(); }
    bool canPause() const override { return inner->canPause(); }
    void pauseReading(bool paused) override { inner->pauseReading(paused); }
    void recycle(Bytes bytes) override { inner->recycle(std::move(bytes)); }
    Bytes spareStorage() override { return stuck ? Bytes{} : inner->spareStorage(); }
    size_t outboxBytes() const override { return stuck ? held : inner->outboxBytes(); }
    void setOnSent(std::function<void()> onSent) override { inner->setOnSent(std::move(onSent)); }
};

struct Backlog : NetTest {
    X25519PrivateKey macKey = X25519PrivateKey::generate();
    std::shared_ptr<HeldPipe> held;
    std::shared_ptr<StuckPipe> stuck;
    std::shared_ptr<SecureChannel> sender, receiver;
    std::shared_ptr<ChannelLog> senderLog = std::make_shared<ChannelLog>();
    std::shared_ptr<ChannelLog> receiverLog = std::make_shared<ChannelLog>();
    std::mutex lock;
    std::vector<bool> reports;

    void connect(size_t backlogLimit, size_t maxUnsent) {
        // Socket buffers of a set size: left to the kernel they may grow after the channel said it
        // was backlogged and take in what it held, so that it rightly says the backlog is over while
        // the peer still reads nothing. These take a few hundred kilobytes between them at most.
        constexpr int socketBuffer = 64 << 10;
        tcp::acceptor acceptor(loop.io);
        acceptor.open(tcp::v4());
        acceptor.set_option(asio::socket_base::receive_buffer_size(socketBuffer));
        acceptor.bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        acceptor.listen();
        tcp::socket client(loop.io);
        client.open(tcp::v4());
        client.set_option(asio::socket_base::send_buffer_size(socketBuffer));
        client.connect(acceptor.local_endpoint());
        held = keep(std::make_shared<HeldPipe>(TCPPipe::make(acceptor.accept())));
        stuck = keep(std::make_shared<StuckPipe>(TCPPipe::make(std::move(client))));
        sender = keep(SecureChannel::make(stuck, NoiseIK::Role::initiator, X25519PrivateKey::generate(),
                                          macKey.publicKey(), loop.queue()));
        receiver =
            keep(SecureChannel::make(held, NoiseIK::Role::responder, macKey, std::nullopt, loop.queue()));
        receiver->authorize = [](const X25519PublicKey&, const Bytes&) -> std::optional<Bytes> {
            return bytesOfText("{}");
        };
        senderLog->watch(*sender);
        receiverLog->watch(*receiver);
        sender->backlogLimit = backlogLimit;
        sender->maxUnsent = maxUnsent;
        sender->onBacklog = [this](bool backlogged) {
            std::lock_guard g(lock);
            reports.push_back(backlogged);
        };
        loop.run([&] {
            receiver->start();
            sender->start(bytesOfText("{}"));
            return 0;
        });
        ASSERT_TRUE(senderLog->waitReady());
        ASSERT_TRUE(receiverLog->waitReady());
    }
    void hold(bool held) {
        loop.run([&] {
            this->held->inner->pauseReading(held);
            return 0;
        });
    }
    std::vector<bool> said() {
        std::lock_guard g(lock);
        return reports;
    }
};

TEST_F(Backlog, ABacklogIsSaidOnceAndItsEndOnceWhenThePeerReadsAgain) {
    ASSERT_NO_FATAL_FAILURE(connect(size_t(2) << 20, size_t(64) << 20));
    hold(true);
    // Until the sockets' buffers are full and then some: the channel holds the rest. How much the
    // sockets take depends on the machine's buffer sizes, so the test sends until it is told.
    size_t frames = 0;
    while (said().empty() && frames < 100) {
        sender->send(dataFrame(500'000));
        ++frames;
        loop.run([] { return 0; });
    }
    ASSERT_TRUE(eventually([&] { return !said().empty(); }));
    EXPECT_EQ(said(), std::vector<bool>{true});
    // Still held, as the channel has not said otherwise (it says so at a quarter of the limit).
    EXPECT_GT(sender->unsentBytes(), size_t(512) << 10);

    hold(false);
    for (size_t i = 0; i < frames; ++i) {
        ASSERT_TRUE(receiverLog->nextFrame()) << i;
    }
    ASSERT_TRUE(eventually([&] { return said().size() == 2; }));
    EXPECT_EQ(said(), (std::vector<bool>{true, false}));
    EXPECT_EQ(sender->unsentBytes(), 0u);
}

// A source on the channel's own queue (the gateway's host connection) reads on between two of the
// queue's turns; it must hear of the backlog at the first turn after the frame that passed the limit,
// not once the workers have sealed that frame, by which time it may have read on far beyond it.
TEST_F(Backlog, ABacklogIsSaidAtTheNextTurnOfTheQueueNotOnceTheFrameIsSealed) {
    ASSERT_NO_FATAL_FAILURE(connect(size_t(1) << 20, size_t(64) << 20));
    std::promise<std::vector<bool>> atNextTurn;
    loop.run([&] {
        sender->send(dataFrame(size_t(5) << 20));
        asio::post(loop.io, [&] { atNextTurn.set_value(said()); });
        return 0;
    });
    EXPECT_EQ(atNextTurn.get_future().get(), std::vector<bool>{true});
    ASSERT_TRUE(receiverLog->nextFrame());
    ASSERT_TRUE(eventually([&] { return said().size() == 2; }));
    EXPECT_EQ(said(), (std::vector<bool>{true, false}));
}

TEST_F(Backlog, APeerThatNeverReadsEndsTheChannelBeforeItHoldsTooMuch) {
    ASSERT_NO_FATAL_FAILURE(connect(size_t(1) << 20, size_t(8) << 20));
    hold(true);
    size_t most = 0;
    for (int i = 0; i < 64; ++i) {
        sender->send(dataFrame(500'000));
        most = std::max(most, sender->unsentBytes());
    }
    EXPECT_EQ(senderLog->waitClosed(), "send: peer not reading");
    EXPECT_LE(most, size_t(8) << 20);
    EXPECT_EQ(sender->unsentBytes(), 0u);
}

// What the sender's pipe holds once sealed, at most, for a frame of this encoded size: each piece
// with the cipher's tag and the pipe's framing.
size_t heldFor(size_t encoded) {
    size_t pieces = (encoded + SecureChannel::pieceSize - 1) / SecureChannel::pieceSize;
    return encoded + pieces * (NoiseCipherState::tagSize + MessagePipe::outboxPerMessage);
}

// The encoded size of the largest frame whose pieces take at most `bytes` in the pipe.
size_t largestHeldWithin(size_t bytes) {
    size_t encoded = bytes;
    while (heldFor(encoded) > bytes) {
        --encoded;
    }
    return encoded;
}

struct Overflow {
    const char* name;
    size_t most;
    // Frames given to the channel in turn, and one given from inside the pipe's first send.
    std::vector<size_t> frames;
    std::optional<size_t> whileSending;
    bool ends;
};

void PrintTo(const Overflow& c, std::ostream* out) {
    *out << c.name;
}

const size_t kMiB = size_t(1) << 20;

// Frames whose pieces straddle the most unsent bytes, given to a pipe that never drains, so that
// what the pipe is handed is the whole of what the channel held: whatever the timing, a frame that
// would take it beyond the bound ends the channel before it is queued.
const Overflow kOverflows[] = {
    {"OneFrameFillingTheBoundIsKept", kMiB, {largestHeldWithin(kMiB)}, std::nullopt, false},
    {"OneByteMoreEndsIt", kMiB, {largestHeldWithin(kMiB) + 1}, std::nullopt, true},
    {"TheWholeBoundInOneFrameEndsIt", kMiB, {kMiB}, std::nullopt, true},
    {"AtEightMiBTheWholeBoundEndsIt", 8 * kMiB, {8 * kMiB - 100'000, 100'000}, std::nullopt, true},
    // A frame given while the first's first piece is on its way from the channel to the pipe, with
    // room only if that piece were counted nowhere.
    {"AFrameGivenWhileAPieceIsHandedOver", kMiB, {kMiB - 470'000}, 500'000, true},
    {"AtEightMiBAFrameGivenWhileAPieceIsHandedOver", 8 * kMiB, {8 * kMiB - 470'000}, 500'000, true},
};

class SendBeyondTheBound : public Backlog, public ::testing::WithParamInterface<Overflow> {};

TEST_P(SendBeyondTheBound, EndsTheChannelBeforeThePipeHoldsMore) {
    const Overflow& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(connect(c.most, c.most));
    loop.run([&] {
        stuck->stuck = true;
        if (c.whileSending) {
            stuck->whileSending = [this, size = *c.whileSending] { sender->send(dataFrame(size)); };
        }
        return 0;
    });
    size_t given = 0;
    for (size_t size : c.frames) {
        sender->send(dataFrame(size));
        given += heldFor(size);
    }
    if (c.ends) {
        EXPECT_EQ(senderLog->waitClosed(), "send: peer not reading");
    } else {
        // Every piece with the pipe.
        ASSERT_TRUE(eventually([&] { return loop.run([&] { return stuck->held; }) == given; }));
        EXPECT_EQ(sender->unsentBytes(), given);
        EXPECT_EQ(senderLog->waitClosed(std::chrono::seconds(0)), "(still open)");
    }
    EXPECT_LE(loop.run([&] { return stuck->held; }), c.most);
}

INSTANTIATE_TEST_SUITE_P(Backlog, SendBeyondTheBound, ::testing::ValuesIn(kOverflows),
                         [](const ::testing::TestParamInfo<Overflow>& info) { return info.param.name; });

} // namespace
