// Received pieces are opened on the shared workers while the pipe reads on: whatever order that
// finishes in, frames come out in the order their pieces were sent, a piece that does not open ends
// the channel before anything of it or after it, and a channel that has ended or gone hears nothing
// more from the workers.

#include "Channels.hpp"
#include "RemoteCore/PieceWorkers.hpp"
#include "RemoteCore/TCPPipe.hpp"

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

using namespace welmo;
using namespace welmo::testing;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

Bytes patterned(size_t size, size_t seed) {
    Bytes data(size);
    for (size_t i = 0; i < size; ++i) {
        data[i] = uint8_t((i * 131 + seed) ^ (i >> 9));
    }
    return data;
}

// Returns once every job given to the workers before it has finished: jobs start in the order
// given, so when each worker is inside one of these, all earlier jobs are behind them.
void waitForWorkers() {
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        size_t inside = 0;
    };
    auto state = std::make_shared<State>();
    size_t n = pieceWorkerCount();
    for (size_t i = 0; i < n; ++i) {
        submitPiece([state, n] {
            std::unique_lock lock(state->mutex);
            ++state->inside;
            state->changed.notify_all();
            state->changed.wait(lock, [&] { return state->inside == n; });
        });
    }
    std::unique_lock lock(state->mutex);
    state->changed.wait(lock, [&] { return state->inside == n; });
}

// Passes everything through and counts the messages handed to the channel.
struct CountingPipe final : MessagePipe {
    std::shared_ptr<MessagePipe> inner;
    std::shared_ptr<std::atomic<size_t>> received = std::make_shared<std::atomic<size_t>>(0);

    explicit CountingPipe(std::shared_ptr<MessagePipe> inner) : inner(std::move(inner)) {}
    void start(Queue q, Ready r, Message m, Closed c) override {
        inner->start(
            q, std::move(r),
            [count = received, m = std::move(m)](Bytes b) {
                ++*count;
                m(std::move(b));
            },
            std::move(c));
    }
    void send(Bytes bytes) override { inner->send(std::move(bytes)); }
    void close() override { inner->close(); }
};

// A responder channel on the loop, and its initiator done by hand over a blocking socket: the test
// decides what each transport message holds and when the stream ends, and seals on its own thread.
struct PieceOrderTest : NetTest {
    X25519PrivateKey macKey = X25519PrivateKey::generate();
    X25519PrivateKey phoneKey = X25519PrivateKey::generate();
    asio::io_context rawIO;
    tcp::socket raw{rawIO};
    std::optional<NoiseIK::Transport> transport;
    std::shared_ptr<SecureChannel> responder;
    std::shared_ptr<ChannelLog> log = std::make_shared<ChannelLog>();

    void open(const std::function<std::shared_ptr<MessagePipe>(std::shared_ptr<MessagePipe>)>& wrap =
                  [](std::shared_ptr<MessagePipe> pipe) { return pipe; }) {
        tcp::acceptor acceptor(loop.io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        raw.connect(acceptor.local_endpoint());
        responder = SecureChannel::make(wrap(TCPPipe::make(acceptor.accept())), NoiseIK::Role::responder,
                                        macKey, std::nullopt, loop.queue());
        responder->authorize = [](const X25519PublicKey&, const Bytes&) -> std::optional<Bytes> {
            return bytesOfText("{}");
        };
        log->watch(*responder);
        loop.run([&] {
            responder->start();
            return 0;
        });
        NoiseIK noise(NoiseIK::Role::initiator, phoneKey, macKey.publicKey(),
                      bytesOf(SecureChannel::prologue));
        write(noise.writeMessageA(bytesOfText("{}")));
        transport = noise.readMessageB(read()).second;
        ASSERT_TRUE(log->waitReady());
    }

    // One pipe message; errors are ignored, since the responder may already have hung up.
    void write(const Bytes& body) {
        uint32_t n = uint32_t(body.size());
        Bytes out{uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
        out.insert(out.end(), body.begin(), body.end());
        boost::system::error_code ignored;
        asio::write(raw, asio::buffer(out), ignored);
    }
    Bytes read() {
        uint8_t h[4];
        asio::read(raw, asio::buffer(h));
        Bytes body(uint32_t(h[0]) << 24 | uint32_t(h[1]) << 16 | uint32_t(h[2]) << 8 | uint32_t(h[3]));
        asio::read(raw, asio::buffer(body));
        return body;
    }
    // The frame's sealed pieces, as the channel cuts them.
    std::vector<Bytes> pieces(const TermFrame& frame) {
        Bytes encoded = frame.encoded();
        std::vector<Bytes> out;
        for (size_t at = 0; at < encoded.size(); at += SecureChannel::pieceSize) {
            size_t size = std::min(SecureChannel::pieceSize, encoded.size() - at);
            out.push_back(transport->send.encryptWithAd({}, ByteView(encoded).subspan(at, size)));
        }
        return out;
    }
    void send(const TermFrame& frame) {
        for (const auto& piece : pieces(frame)) {
            write(piece);
        }
    }
    std::vector<TermFrame> framesSoFar() {
        return loop.run([&] {
            std::lock_guard g(log->lock);
            return std::vector<TermFrame>(log->frames.begin(), log->frames.end());
        });
    }
};

// The big frame's pieces are all large enough to be opened on the workers.
TEST_F(PieceOrderTest, APieceThatDoesNotOpenEndsTheChannelBeforeAnythingOfItOrAfterIt) {
    const TermFrame before = TermFrame::control(TermMessage{.op = "before"});
    const TermFrame big = TermFrame::output("s", patterned(150'000 - 7, 1));
    const TermFrame after = TermFrame::control(TermMessage{.op = "after"});
    for (size_t bad : {0, 1, 2}) {
        raw = tcp::socket(rawIO);
        log = std::make_shared<ChannelLog>();
        open();
        keep(responder);
        send(before);
        auto sealed = pieces(big);
        ASSERT_EQ(sealed.size(), 3u);
        sealed[bad][sealed[bad].size() / 2] ^= 0x01;
        for (const auto& piece : sealed) {
            write(piece);
        }
        send(after);
        EXPECT_EQ(log->waitClosed(), "decrypt") << bad;
        auto got = framesSoFar();
        ASSERT_EQ(got.size(), 1u) << bad;
        EXPECT_EQ(got[0].message.op, "before") << bad;
        EXPECT_EQ(log->closedCount, 1) << bad;
        raw.close();
    }
}

// The pipe reports its end once it has read the last piece, which may be before that piece is
// open: the frames that came before the end are delivered first, then the pipe's reason.
TEST_F(PieceOrderTest, FramesThatCameBeforeThePipeEndedAreDeliveredFirst) {
    const std::vector<TermFrame> frames = {
        TermFrame::output("a", patterned(3'000'000, 2)),
        TermFrame::input("b", patterned(150'000, 3)),
        TermFrame::control(TermMessage{.op = "last"}),
    };
    struct Row {
        const char* what;
        bool cutInsideAMessage;
        std::optional<std::string> reason;
    };
    const Row rows[] = {
        {"an ordinary end", false, std::nullopt},
        {"an end inside a message", true, "short read"},
    };
    for (const auto& row : rows) {
        raw = tcp::socket(rawIO);
        log = std::make_shared<ChannelLog>();
        open();
        keep(responder);
        for (const auto& frame : frames) {
            send(frame);
        }
        if (row.cutInsideAMessage) {
            asio::write(raw, asio::buffer(Bytes{0, 0, 0, 100, 1, 2, 3}));
        }
        raw.shutdown(tcp::socket::shutdown_send);
        EXPECT_EQ(log->waitClosed(), row.reason) << row.what;
        auto got = framesSoFar();
        ASSERT_EQ(got.size(), frames.size()) << row.what;
        for (size_t i = 0; i < frames.size(); ++i) {
            EXPECT_TRUE(got[i] == frames[i]) << row.what << " " << i;
        }
        raw.close();
    }
}

// A pipe may report its end more than once, the later reports with nothing (as one whose connection
// is cancelled after it failed may): only the first counts, also when the channel is still opening
// the pieces that came before it.
struct EndsTwicePipe final : MessagePipe {
    std::shared_ptr<MessagePipe> inner;
    std::shared_ptr<std::atomic<size_t>> ends = std::make_shared<std::atomic<size_t>>(0);

    explicit EndsTwicePipe(std::shared_ptr<MessagePipe> inner) : inner(std::move(inner)) {}
    void start(Queue q, Ready r, Message m, Closed c) override {
        inner->start(q, std::move(r), std::move(m),
                     [ends = ends, c = std::move(c)](std::optional<std::string> reason) {
                         c(std::move(reason));
                         c(std::nullopt);
                         ++*ends;
                     });
    }
    void send(Bytes bytes) override { inner->send(std::move(bytes)); }
    void close() override { inner->close(); }
    bool canPause() const override { return inner->canPause(); }
    void pauseReading(bool paused) override { inner->pauseReading(paused); }
};

TEST_F(PieceOrderTest, OnlyThePipesFirstReportOfItsEndCountsBehindPiecesStillOpening) {
    std::shared_ptr<std::atomic<size_t>> ends;
    open([&](std::shared_ptr<MessagePipe> pipe) {
        auto twice = std::make_shared<EndsTwicePipe>(std::move(pipe));
        ends = twice->ends;
        return twice;
    });
    keep(responder);
    const TermFrame big = TermFrame::output("s", patterned(150'000 - 7, 5));
    {
        HeldWorkers held;
        send(big);
        asio::write(raw, asio::buffer(Bytes{0, 0, 0, 100, 1, 2, 3}));
        raw.shutdown(tcp::socket::shutdown_send);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (ends->load() == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(ends->load(), 1u);
    }
    EXPECT_EQ(log->waitClosed(), "short read");
    auto got = framesSoFar();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0] == big);
    EXPECT_EQ(log->closedCount, 1);
    raw.close();
}

// The workers finish the pieces of a channel that has meanwhile ended or gone: nothing of them
// reaches it, and the workers hold no reference that keeps a dropped channel alive.
TEST_F(PieceOrderTest, AChannelThatEndedOrWentHearsNothingFromPiecesStillOpening) {
    for (bool destroy : {false, true}) {
        raw = tcp::socket(rawIO);
        log = std::make_shared<ChannelLog>();
        std::shared_ptr<std::atomic<size_t>> received;
        open([&](std::shared_ptr<MessagePipe> pipe) {
            auto counting = std::make_shared<CountingPipe>(std::move(pipe));
            received = counting->received;
            return counting;
        });
        HeldWorkers held;
        send(TermFrame::output("s", patterned(150'000 - 7, 4)));
        // Message A and the three pieces, all handed to the channel while no worker is free.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (received->load() < 4 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(received->load(), 4u) << destroy;
        if (destroy) {
            std::weak_ptr<SecureChannel> weak = responder;
            EXPECT_TRUE(loop.run([&] {
                responder.reset();
                return weak.expired();
            }));
        } else {
            keep(responder);
            responder->close();
            EXPECT_EQ(log->waitClosed(), std::nullopt);
        }
        held.release();
        waitForWorkers();
        // Whatever the workers posted has run by now.
        loop.run([] { return 0; });
        std::lock_guard g(log->lock);
        EXPECT_TRUE(log->frames.empty()) << destroy;
        EXPECT_EQ(log->closedCount, destroy ? 0 : 1);
        raw.close();
    }
}

// Two channels over TCP pipes of their own, so that a receiver with many pieces opening stops
// reading and starts again; small frames among the large ones keep their places.
TEST(SecureChannelFlow, ManyLargeFramesAmongSmallOnesArriveInOrderAndWholeBothWays) {
    Loop phoneLoop, macLoop;
    tcp::acceptor acceptor(macLoop.io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    tcp::socket client(phoneLoop.io);
    client.connect(acceptor.local_endpoint());
    auto macKey = X25519PrivateKey::generate();
    auto initiator = SecureChannel::make(TCPPipe::make(std::move(client)), NoiseIK::Role::initiator,
                                         X25519PrivateKey::generate(), macKey.publicKey(), phoneLoop.queue());
    auto responder = SecureChannel::make(TCPPipe::make(acceptor.accept()), NoiseIK::Role::responder, macKey,
                                         std::nullopt, macLoop.queue());
    responder->authorize = [](const X25519PublicKey&, const Bytes&) -> std::optional<Bytes> {
        return bytesOfText("{}");
    };
    auto initiatorLog = std::make_shared<ChannelLog>();
    auto responderLog = std::make_shared<ChannelLog>();
    initiatorLog->watch(*initiator);
    responderLog->watch(*responder);
    macLoop.run([&] {
        responder->start();
        return 0;
    });
    phoneLoop.run([&] {
        initiator->start(bytesOfText("{}"));
        return 0;
    });
    ASSERT_TRUE(initiatorLog->waitReady());
    ASSERT_TRUE(responderLog->waitReady());

    const size_t sizes[] = {1'048'576, 1, 3'000'000, 60'000, 16'384, 16'385, 150'000, 0, 59'993, 1'048'576};
    std::vector<TermFrame> toMac, toPhone;
    for (size_t round = 0; round < 4; ++round) {
        for (size_t i = 0; i < std::size(sizes); ++i) {
            size_t seed = round * 100 + i;
            if (sizes[i] == 0) {
                toMac.push_back(TermFrame::control(TermMessage{.op = "m" + std::to_string(seed)}));
                toPhone.push_back(TermFrame::control(TermMessage{.op = "p" + std::to_string(seed)}));
            } else {
                toMac.push_back(TermFrame::input("m" + std::to_string(seed), patterned(sizes[i], seed)));
                toPhone.push_back(
                    TermFrame::output("p" + std::to_string(seed), patterned(sizes[i], seed + 7)));
            }
        }
    }
    crossFrames(*initiator, *initiatorLog, toMac, *responder, *responderLog, toPhone);
    EXPECT_TRUE(phoneLoop.run([&] { return initiator->isOpen(); }));
    EXPECT_TRUE(macLoop.run([&] { return responder->isOpen(); }));
    phoneLoop.run([&] {
        initiator->close();
        return 0;
    });
    EXPECT_EQ(responderLog->waitClosed(), std::nullopt);
    phoneLoop.finish();
    macLoop.finish();
}

} // namespace
