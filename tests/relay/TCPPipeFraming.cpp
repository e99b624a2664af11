#include "Loop.hpp"
#include "RemoteCore/TCPPipe.hpp"

#include <algorithm>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <random>

using namespace welmo;
using namespace welmo::testing;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

Bytes header(uint32_t n) {
    return {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
}

Bytes join(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes framed(const Bytes& body) {
    Bytes out = header(uint32_t(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// A pipe over the accepted side of a loopback connection whose other side the test drives by hand.
struct TCPPipeTest : NetTest {
    asio::io_context rawIO;
    tcp::socket raw{rawIO};
    std::shared_ptr<TCPPipe> pipe;
    std::shared_ptr<PipeLog> log;

    void SetUp() override { open(); }

    // A fresh connection; `sendBuffer` sets what the pipe's socket holds unsent in place of what
    // the kernel chooses.
    void open(std::optional<int> sendBuffer = std::nullopt) {
        tcp::acceptor acceptor(loop.io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        raw = tcp::socket(rawIO);
        raw.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), acceptor.local_endpoint().port()));
        tcp::socket accepted = acceptor.accept();
        if (sendBuffer) {
            accepted.set_option(asio::socket_base::send_buffer_size(*sendBuffer));
        }
        pipe = keep(TCPPipe::make(std::move(accepted)));
        log = startLogged(*pipe, loop.queue());
        ASSERT_TRUE(log->waitReady());
    }

    void write(const Bytes& bytes) { asio::write(raw, asio::buffer(bytes)); }
};

TEST_F(TCPPipeTest, EndsAsTheBytesOnTheWireSay) {
    const Bytes fullBody(1'048'576, 0x5A);
    struct Row {
        const char* what;
        std::vector<Bytes> chunks; // written one after another, then the stream ends
        size_t messages;
        std::optional<std::string> reason;
    };
    // Each row runs on a fresh connection.
    const std::vector<Row> rows = {
        {"a length of 0", {header(0)}, 0, "bad length"},
        {"a length one over the limit", {header(1'048'577)}, 0, "bad length"},
        {"the largest message, then the end", {framed(fullBody)}, 1, std::nullopt},
        {"the end between two messages", {framed({1, 2}), framed({3})}, 2, std::nullopt},
        {"the end inside a header", {Bytes{0, 0}}, 0, "short read"},
        {"the end inside a body", {header(10), Bytes{1, 2, 3}}, 0, "short read"},
        // The next length often comes in with a body, whole or in part.
        {"a length of 0 right behind a body", {join(framed({1, 2}), header(0))}, 1, "bad length"},
        {"the end inside a header behind a body", {join(framed({1}), Bytes{0, 0})}, 1, "short read"},
        {"a header split behind a body", {join(framed({1}), Bytes{0, 0}), Bytes{0, 1, 9}}, 2, std::nullopt},
    };
    for (const auto& row : rows) {
        SetUp();
        for (const auto& chunk : row.chunks) {
            write(chunk);
        }
        raw.shutdown(tcp::socket::shutdown_send);
        EXPECT_EQ(log->waitClosed(), row.reason) << row.what;
        EXPECT_EQ(log->messages.size(), row.messages) << row.what;
        if (row.messages == 1 && row.chunks.front().size() > fullBody.size()) {
            EXPECT_EQ(log->messages.front(), fullBody) << row.what;
        }
        EXPECT_EQ(log->closedCount, 1) << row.what;
        raw.close();
    }
}

TEST_F(TCPPipeTest, ABodyInSeveralSegmentsIsOneMessage) {
    Bytes body(5000);
    for (size_t i = 0; i < body.size(); ++i) {
        body[i] = uint8_t(i * 7);
    }
    Bytes all = framed(body);
    raw.set_option(tcp::no_delay(true));
    for (size_t at = 0; at < all.size(); at += 1000) {
        write(Bytes(all.begin() + at, all.begin() + std::min(all.size(), at + 1000)));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(log->nextMessage(), body);
}

TEST_F(TCPPipeTest, MessagesWrittenTogetherArriveEachWhole) {
    std::vector<Bytes> bodies;
    Bytes all;
    for (size_t size : {1, 2, 3, 4, 5, 60'016, 7, 1'048'576, 1}) {
        Bytes body(size);
        for (size_t i = 0; i < size; ++i) {
            body[i] = uint8_t(i * 13 + bodies.size());
        }
        all = join(std::move(all), framed(body));
        bodies.push_back(std::move(body));
    }
    write(all);
    for (const auto& body : bodies) {
        EXPECT_EQ(log->nextMessage(), body);
    }
}

// While paused the pipe reads no further message: the peer's wait in the socket and come out in
// order once it goes on, the stream's end after them. Pausing and going on again with nothing
// stalled starts no second read loop, which would tear messages apart.
TEST_F(TCPPipeTest, APausedPipeReadsNothingUntilItGoesOn) {
    auto setPaused = [&](std::vector<bool> steps) {
        loop.run([&] {
            for (bool paused : steps) {
                pipe->pauseReading(paused);
            }
            return 0;
        });
    };
    setPaused({false, true, false, false});
    write(framed({1}));
    ASSERT_EQ(log->nextMessage(), (Bytes{1}));
    setPaused({true});
    Bytes big(200'000);
    for (size_t i = 0; i < big.size(); ++i) {
        big[i] = uint8_t(i * 31);
    }
    write(join(join(framed({2}), framed(big)), framed({3, 3})));
    raw.shutdown(tcp::socket::shutdown_send);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(loop.run([&] {
        std::lock_guard g(log->lock);
        return log->messages.empty() && !log->closed;
    }));
    setPaused({false, true, false});
    EXPECT_EQ(log->nextMessage(), (Bytes{2}));
    EXPECT_EQ(log->nextMessage(), big);
    EXPECT_EQ(log->nextMessage(), (Bytes{3, 3}));
    EXPECT_EQ(log->waitClosed(), std::nullopt);
    EXPECT_EQ(log->closedCount, 1);
}

// Storage given back after use holds later messages, shorter or longer than what it held, exactly:
// nothing of the old bytes shows.
TEST_F(TCPPipeTest, StorageGivenBackHoldsLaterMessagesExactly) {
    loop.run([&] {
        pipe->recycle(Bytes(60'016, 0xEE));
        pipe->recycle(Bytes(5, 0xDD));
        pipe->recycle(Bytes());
        return 0;
    });
    std::vector<Bytes> bodies;
    Bytes all;
    for (size_t size : {10, 60'016, 70'000, 1, 60'016}) {
        Bytes body(size);
        for (size_t i = 0; i < size; ++i) {
            body[i] = uint8_t(i * 3 + size);
        }
        all = join(std::move(all), framed(body));
        bodies.push_back(std::move(body));
    }
    write(all);
    for (const auto& body : bodies) {
        auto got = log->nextMessage();
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, body);
        // Given back again at once, as a channel does, for the next one.
        loop.run([&] {
            pipe->recycle(std::move(*got));
            return 0;
        });
    }
}

// What a pipe keeps for reuse stays near sixteen pieces, whatever sizes a peer sends.
TEST_F(TCPPipeTest, StorageKeptForReuseIsBounded) {
    EXPECT_EQ(loop.run([&] {
        for (int i = 0; i < 20; ++i) {
            pipe->recycle(Bytes(MessagePipe::maxMessage));
        }
        return pipe->keptBytes();
    }),
              0u);
    EXPECT_LE(loop.run([&] {
        for (int i = 0; i < 20; ++i) {
            pipe->recycle(Bytes(60'016));
        }
        return pipe->keptBytes();
    }),
              16u * 64 * 1024);
}

TEST_F(TCPPipeTest, SendsTheLengthAndTheBytesTogether) {
    loop.run([&] {
        pipe->send(bytesOfText("abc"));
        pipe->send(bytesOfText("de"));
        return 0;
    });
    Bytes got(13);
    asio::read(raw, asio::buffer(got));
    EXPECT_EQ(got, (Bytes{0, 0, 0, 3, 'a', 'b', 'c', 0, 0, 0, 2, 'd', 'e'}));
}

// The peer reads nothing at first, so a big message is left half written; more small messages
// queue behind it than one gathered write takes. Once the peer reads, every byte arrives in order.
TEST_F(TCPPipeTest, AWriteLeftInsideABodyGoesOnWithEveryMessageQueuedBehindIt) {
    Bytes expected;
    bool halfWritten = false;
    for (int i = 0; i < 16 && !halfWritten; ++i) {
        Bytes big(1'000'000, uint8_t(i));
        expected = join(expected, framed(big));
        halfWritten = loop.run([&] {
            pipe->send(std::move(big));
            return pipe->outboxBytes() > 0;
        });
    }
    ASSERT_TRUE(halfWritten) << "the socket took 16 MB unread";
    loop.run([&] {
        for (int i = 0; i < 100; ++i) {
            Bytes small{uint8_t(i), uint8_t(i + 1), uint8_t(i + 2)};
            expected = join(expected, framed(small));
            pipe->send(std::move(small));
        }
        return 0;
    });
    Bytes got(expected.size());
    asio::read(raw, asio::buffer(got));
    EXPECT_TRUE(got == expected);
}

TEST_F(TCPPipeTest, ClosingReportsAnOrdinaryEndOnce) {
    loop.run([&] {
        pipe->close();
        pipe->close();
        return 0;
    });
    EXPECT_EQ(log->waitClosed(), std::nullopt);
    EXPECT_EQ(log->closedCount, 1);
    // The peer sees the stream end.
    uint8_t b;
    boost::system::error_code ec;
    raw.read_some(asio::buffer(&b, 1), ec);
    EXPECT_EQ(ec, asio::error::eof);
}

TEST_F(TCPPipeTest, AConnectingPipeIsReadyOnceConnected) {
    tcp::acceptor acceptor(rawIO, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    auto client = keep(TCPPipe::connecting(loop.queue(), acceptor.local_endpoint()));
    auto clientLog = startLogged(*client, loop.queue());
    tcp::socket server = acceptor.accept();
    ASSERT_TRUE(clientLog->waitReady());
    asio::write(server, asio::buffer(framed({9, 8, 7})));
    EXPECT_EQ(clientLog->nextMessage(), (Bytes{9, 8, 7}));

    // Nobody listens on a closed port: the network's own text.
    auto port = acceptor.local_endpoint().port();
    acceptor.close();
    server.close();
    auto refused =
        keep(TCPPipe::connecting(loop.queue(), tcp::endpoint(asio::ip::make_address("127.0.0.1"), port)));
    auto refusedLog = startLogged(*refused, loop.queue());
    auto reason = refusedLog->waitClosed();
    ASSERT_TRUE(reason.has_value());
    EXPECT_FALSE(refusedLog->ready);
}

} // namespace

namespace {

// The raw side reads nothing: the pipe holds at most its bound and then ends, and says how much it
// holds as the socket takes it. How much the socket takes is the kernel's to choose: with a send
// buffer smaller than a message it takes no large one whole, and only a small one shows the report.
TEST_F(TCPPipeTest, APeerThatReadsNothingEndsThePipeRatherThanLetItGrow) {
    struct Reports {
        std::mutex lock;
        std::condition_variable changed;
        int count = 0;
    };
    // The kernel's own buffer, several MB on loopback, and one far smaller than a message, as a
    // kernel short of memory leaves it.
    for (std::optional<int> sendBuffer : {std::optional<int>(), std::optional<int>(64 * 1024)}) {
        const std::string what = sendBuffer ? "a small send buffer" : "the kernel's send buffer";
        open(sendBuffer);
        auto reports = std::make_shared<Reports>();
        loop.run([&] {
            pipe->setOnSent([reports] {
                std::lock_guard g(reports->lock);
                ++reports->count;
                reports->changed.notify_all();
            });
            pipe->send(Bytes(100, 0x41));
            return 0;
        });
        {
            std::unique_lock g(reports->lock);
            EXPECT_TRUE(
                reports->changed.wait_for(g, std::chrono::seconds(10), [&] { return reports->count > 0; }))
                << what << ": the socket took a small message and the pipe said so";
        }
        EXPECT_EQ(loop.run([&] { return pipe->outboxBytes(); }), 0u) << what;

        size_t most = 0;
        for (int i = 0; i < 48; ++i) {
            most = std::max(most, loop.run([&] {
                pipe->send(Bytes(1'000'000, 0x42));
                return pipe->outboxBytes();
            }));
        }
        EXPECT_EQ(log->waitClosed(), "send: peer not reading") << what;
        EXPECT_EQ(log->closedCount, 1) << what;
        EXPECT_LE(most, MessagePipe::maxOutbox) << what;
        EXPECT_GT(most, 0u) << what;
    }
}

} // namespace

// Pipe to pipe: messages of every size from one byte to the largest, fed as fast as the sending
// pipe takes them, to a receiver that keeps stopping and going on and gives storage back. Every
// message arrives whole and in order: nothing is lost, torn or reordered by reading ahead of a
// message, by writes the socket takes only in part, or by a pause that falls inside the read-ahead.
TEST(TCPPipeTransfer, RandomSizesPastAStopAndGoReaderArriveWholeAndInOrder) {
    Loop sending, receiving;
    tcp::acceptor acceptor(receiving.io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    tcp::socket client(sending.io);
    client.connect(acceptor.local_endpoint());
    auto sender = TCPPipe::make(std::move(client));
    auto receiver = TCPPipe::make(acceptor.accept());

    std::mt19937 random(36);
    std::vector<Bytes> bodies;
    size_t total = 0;
    while (total < (size_t(48) << 20)) {
        size_t size = 0;
        switch (random() % 4) {
        case 0:
            size = 1 + random() % 16;
            break;
        case 1:
            size = 59'990 + random() % 40;
            break;
        case 2:
            size = 1 + random() % 300'000;
            break;
        default:
            size = random() % 8 == 0 ? MessagePipe::maxMessage : 1 + random() % MessagePipe::maxMessage;
        }
        Bytes body(size);
        uint32_t seed = uint32_t(bodies.size()) * 2654435761u;
        for (auto& b : body) {
            seed = seed * 1664525u + 1013904223u;
            b = uint8_t(seed >> 24);
        }
        total += size;
        bodies.push_back(std::move(body));
    }

    std::mutex lock;
    std::condition_variable changed;
    size_t arrived = 0;
    std::optional<std::string> mismatch;
    std::optional<std::optional<std::string>> ended;
    std::weak_ptr<TCPPipe> weakReceiver = receiver;
    receiving.run([&] {
        receiver->start(
            receiving.queue(), [] {},
            [&](Bytes body) {
                std::lock_guard g(lock);
                if (!mismatch && (arrived >= bodies.size() || body != bodies[arrived])) {
                    mismatch = "message " + std::to_string(arrived) + " of " + std::to_string(body.size()) +
                               " bytes differs";
                }
                ++arrived;
                if (auto r = weakReceiver.lock()) {
                    r->recycle(std::move(body));
                    // Stops after every few messages and goes on at the loop's next turn.
                    if (arrived % 3 == 0) {
                        r->pauseReading(true);
                        asio::post(receiving.io, [weakReceiver] {
                            if (auto again = weakReceiver.lock()) {
                                again->pauseReading(false);
                            }
                        });
                    }
                }
                changed.notify_all();
            },
            [&](std::optional<std::string> why) {
                std::lock_guard g(lock);
                ended = why;
                changed.notify_all();
            });
        return 0;
    });

    // Fed while the pipe holds less than a few MiB, on as it reports taking some.
    size_t next = 0;
    auto feed = [&] {
        while (next < bodies.size() && sender->outboxBytes() < (size_t(4) << 20)) {
            sender->send(bodies[next++]);
        }
    };
    sending.run([&] {
        sender->setOnSent(feed);
        sender->start(
            sending.queue(), feed, [](Bytes) {}, [](std::optional<std::string>) {});
        return 0;
    });
    {
        std::unique_lock g(lock);
        ASSERT_TRUE(changed.wait_for(g, std::chrono::seconds(120),
                                     [&] { return arrived == bodies.size() || mismatch || ended; }))
            << arrived << " of " << bodies.size();
        EXPECT_EQ(mismatch, std::nullopt);
        EXPECT_EQ(arrived, bodies.size());
        EXPECT_FALSE(ended.has_value());
    }
    sending.run([&] {
        sender->close();
        return 0;
    });
    std::unique_lock g(lock);
    EXPECT_TRUE(changed.wait_for(g, std::chrono::seconds(30), [&] { return ended.has_value(); }));
    ASSERT_TRUE(ended.has_value());
    EXPECT_EQ(*ended, std::nullopt);
    g.unlock();
    sending.finish();
    receiving.finish();
}

// The framing without a socket, the bytes read the way the pipe reads them: the rest of a body
// straight into it, what follows into the read-ahead, in reads of a given size.
TEST(TCPFrameReader, ReadsTheStreamInAnyPieces) {
    struct Row {
        const char* what;
        Bytes stream;
        std::vector<Bytes> messages;
        bool badLength;
        bool between; // the stream stopped between two messages
    };
    const std::vector<Row> rows = {
        {"two messages", join(framed({1, 2}), framed({3})), {{1, 2}, {3}}, false, true},
        // The body handed on leaves no storage behind: the next read must not point into it.
        {"a header split behind a body", join(framed({1, 2}), Bytes{0, 0}), {{1, 2}}, false, false},
        {"a body cut short", join(header(4), Bytes{9, 9}), {}, false, false},
        {"a length of 0 behind a body", join(framed({7}), header(0)), {{7}}, true, true},
        {"a length over the limit", header(1'048'577), {}, true, true},
    };
    for (const auto& row : rows) {
        for (size_t piece : {size_t(1), size_t(3), row.stream.size()}) {
            TCPFrameReader reader;
            std::vector<Bytes> messages;
            bool bad = false;
            size_t at = 0;
            for (;;) {
                Bytes message;
                auto step = reader.next(message);
                if (step == TCPFrameReader::Step::badLength) {
                    bad = true;
                    break;
                }
                if (step == TCPFrameReader::Step::message) {
                    messages.push_back(std::move(message));
                    continue;
                }
                if (at == row.stream.size()) {
                    break;
                }
                size_t got = 0;
                for (auto place : reader.space()) {
                    size_t n = std::min({place.size(), piece - got, row.stream.size() - at});
                    std::copy_n(row.stream.begin() + std::ptrdiff_t(at), n, place.begin());
                    at += n;
                    got += n;
                }
                reader.received(got);
            }
            EXPECT_EQ(messages, row.messages) << row.what << ", pieces of " << piece;
            EXPECT_EQ(bad, row.badLength) << row.what << ", pieces of " << piece;
            if (!bad) {
                EXPECT_EQ(reader.betweenMessages(), row.between) << row.what << ", pieces of " << piece;
            }
        }
    }
}
