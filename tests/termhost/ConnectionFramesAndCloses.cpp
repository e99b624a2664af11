// The framed connection: delivery of frames read in pieces, every way it closes, and the bounds
// on what it writes.

#include "HostTestSupport.hpp"
#include "platform/fake/FakePeerCredentials.hpp"

#include <atomic>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace welmo;
using namespace welmo::hosttest;
using welmo::Bytes;
using welmo::TermConnection;
using welmo::TermFrame;
using welmo::TermMessage;

namespace {

// One end of a socket pair wrapped in a connection reading on a queue of its own; the test
// holds the other end as a plain descriptor.
struct Pair {
    // The guard keeps run() from returning while idle, so the connection's handlers, including
    // onClose, run on `thread`.
    boost::asio::io_context io;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard{
        boost::asio::make_work_guard(io)};
    std::thread thread{[this] { io.run(); }};
    std::shared_ptr<TermConnection> connection;
    int peer = -1;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<TermFrame> frames;
    int closes = 0;
    std::thread::id closedOn;

    Pair() {
        int fds[2];
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
        peer = fds[1];
        connection = TermConnection::make(fds[0], io.get_executor());
        // Callbacks arrive on the io thread, so each one stores its result under the mutex and
        // notifies the waiters.
        connection->onFrame = [this](TermFrame f) {
            std::lock_guard lock(mutex);
            frames.push_back(std::move(f));
            changed.notify_all();
        };
        connection->onClose = [this] {
            std::lock_guard lock(mutex);
            ++closes;
            closedOn = std::this_thread::get_id();
            changed.notify_all();
        };
    }
    // The connection and the peer are closed first. Only then is the guard released and the io
    // stopped, so that join returns.
    ~Pair() {
        connection->close();
        connection.reset();
        if (peer >= 0) {
            ::close(peer);
        }
        guard.reset();
        io.stop();
        thread.join();
    }
    bool waitFrames(size_t n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 5s, [&] { return frames.size() >= n; });
    }
    bool waitClosed() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return closes > 0; });
    }
    void peerWrites(const Bytes& bytes) {
        ASSERT_EQ(::send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
    }
    // Everything the peer can read until the connection's end, or until `limit` passes.
    Bytes peerReadsToEnd(std::chrono::milliseconds limit = 5s) {
        Bytes got;
        auto until = Steady::now() + limit;
        while (Steady::now() < until) {
            pollfd p{peer, POLLIN, 0};
            // A 20 ms poll that times out just loops until the deadline. A read of zero or less
            // means the connection's end was reached.
            if (::poll(&p, 1, 20) != 1) {
                continue;
            }
            uint8_t buf[65536];
            ssize_t n = ::read(peer, buf, sizeof buf);
            if (n <= 0) {
                break;
            }
            got.insert(got.end(), buf, buf + n);
        }
        return got;
    }
};

Bytes bytes(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

// How often the threads of this process with this name have given up or lost their processor;
// nothing while there is no such thread.
std::optional<long> switchesOfThreads(const std::string& name) {
    // The total stays empty unless a matching thread is found. Each status file has both a
    // voluntary and a nonvoluntary ctxt_switches line, and both are summed.
    std::optional<long> total;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream comm(task.path() / "comm");
        std::string taskName;
        std::getline(comm, taskName);
        if (taskName != name) {
            continue;
        }
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.find("ctxt_switches:") != std::string::npos) {
                total = total.value_or(0) + std::stol(line.substr(line.find(':') + 1));
            }
        }
    }
    return total;
}

// The write thread's switches so far, once it runs (it starts with the first connection).
std::optional<long> writeThreadSwitches() {
    // The write thread may not exist yet, so this waits for it before taking the count.
    if (!eventually([] { return switchesOfThreads("term.conn.write").has_value(); })) {
        return std::nullopt;
    }
    return switchesOfThreads("term.conn.write");
}

} // namespace

TEST(Connection, AFrameReadInPiecesIsDeliveredOnceWhole) {
    Pair p;
    p.connection->start();
    Bytes frame = TermFrame::output("s", bytes("piecewise")).encoded();
    // One byte per send with 2 ms gaps makes the reader rebuild the frame over many reads. The
    // three frames written below in a single send must still come out as three separate
    // deliveries, in order.
    for (size_t i = 0; i < frame.size(); ++i) {
        p.peerWrites(Bytes{frame[i]});
        if (i + 1 < frame.size()) {
            std::this_thread::sleep_for(2ms);
        }
    }
    ASSERT_TRUE(p.waitFrames(1));
    Bytes three;
    for (const char* s : {"a", "b", "c"}) {
        auto f = TermFrame::input("s", bytes(s)).encoded();
        three.insert(three.end(), f.begin(), f.end());
    }
    p.peerWrites(three);
    ASSERT_TRUE(p.waitFrames(4));
    std::lock_guard lock(p.mutex);
    EXPECT_EQ(p.frames[0], TermFrame::output("s", bytes("piecewise")));
    EXPECT_EQ(text(p.frames[1].bytes) + text(p.frames[2].bytes) + text(p.frames[3].bytes), "abc");
}

// Each case ends the connection in a different way. The cases ended from the read side must call
// onClose on the io thread.
TEST(Connection, EveryEndRunsOnCloseOnce) {
    struct Case {
        const char* what;
        std::function<void(Pair&)> end;
        bool onReadQueue;
    } cases[] = {
        {"closed twice",
         [](Pair& p) {
             p.connection->close();
             p.connection->close();
         },
         false},
        {"peer closes",
         [](Pair& p) {
             ::close(p.peer);
             p.peer = -1;
         },
         true},
        {"zero length prefix",
         [](Pair& p) {
             p.peerWrites(Bytes{0, 0, 0, 0});
         },
         true},
        {"length over the limit",
         [](Pair& p) {
             p.peerWrites(Bytes{0, 0x80, 0, 1, 3});
         },
         true},
    };
    for (auto& c : cases) {
        Pair p;
        p.connection->start();
        c.end(p);
        ASSERT_TRUE(p.waitClosed()) << c.what;
        // The pause gives a second onClose time to arrive, so a count of 1 shows it ran only once.
        std::this_thread::sleep_for(50ms);
        std::lock_guard lock(p.mutex);
        EXPECT_EQ(p.closes, 1) << c.what;
        if (c.onReadQueue) {
            EXPECT_EQ(p.closedOn, p.thread.get_id()) << c.what;
        }
    }
}

TEST(Connection, ClosingReleasesTheSocketAtOnceStartedOrNot) {
    // "before" must reach the peer whether or not start() was called, and a send after close()
    // must never be written.
    for (bool started : {false, true}) {
        Pair p;
        if (started) {
            p.connection->start();
        }
        p.connection->send(TermFrame::control(TermMessage{"before"}));
        std::this_thread::sleep_for(50ms);
        p.connection->close();
        p.connection->send(TermFrame::control(TermMessage{"after"}));
        welmo::TermFrameReader reader;
        auto frames = reader.feed(p.peerReadsToEnd(2s));
        ASSERT_EQ(frames.size(), 1u) << started;
        EXPECT_EQ(frames[0].message.op, "before");
    }
}

TEST(Connection, ReleasingAnOpenConnectionEndsItForAPeerThatReadsNoMore) {
    for (bool started : {false, true}) {
        boost::asio::io_context io;
        auto guard = boost::asio::make_work_guard(io);
        std::thread thread([&] { io.run(); });
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        auto connection = TermConnection::make(fds[0], io.get_executor());
        // The stall timeout is an hour, so only dropping the connection can end it here.
        connection->setStallTimeout(std::chrono::hours(1));
        if (started) {
            connection->start();
        }
        // More than the socket buffers hold: the writer is left waiting for room.
        const size_t total = 4u << 20;
        connection->send(TermFrame::output("s", Bytes(total, 'x')));
        // A queue below the total shows the writer has taken part of the frame and is blocked
        // mid-write.
        EXPECT_TRUE(eventually([&] { return connection->queuedBytes() < total; })) << started;
        connection.reset();

        // POLLRDHUP is Linux's report that the other end shut down its writing side.
        pollfd p{fds[1], POLLRDHUP, 0};
        EXPECT_TRUE(
            eventually([&] { return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP)); }, 10s))
            << started;
        ::close(fds[1]);
        guard.reset();
        io.stop();
        thread.join();
    }
}

TEST(Connection, APeerThatStopsReadingIsClosedAfterTheStallTime) {
    Pair p;
    // Sixteen frames of 256 KiB come to 4 MiB, which the peer never reads.
    p.connection->setStallTimeout(300ms);
    p.connection->start();
    // The writer may stall while the loop still sends (a loaded machine), so the stall time counts
    // from before the first frame: closing earlier than that would be the fault.
    auto firstSent = Steady::now();
    // Far below the queue bound, far above what the socket buffers hold.
    for (int i = 0; i < 16; ++i) {
        p.connection->send(TermFrame::output("s", Bytes(256 << 10, 'x')));
    }
    ASSERT_TRUE(p.waitClosed());
    // The close must not come earlier than the stall time measured from before the first send.
    EXPECT_GE(Steady::now() - firstSent, 300ms);
}

TEST(Connection, APeerThatReadsSlowlyIsKeptPastTheStallTime) {
    Pair p;
    // Long enough that a loaded machine holding the reader back for a few seconds is no stall;
    // short enough that the reader below would seem stalled were only a socket with most of its
    // buffer free taken for progress.
    p.connection->setStallTimeout(6s);
    p.connection->start();
    size_t total = 0;
    for (int i = 0; i < 8; ++i) {
        // That is 8 × 32 KiB of payload. The total counts the encoded sizes, frame headers
        // included.
        auto frame = TermFrame::output("s", Bytes(32 << 10, 'x'));
        total += frame.encoded().size();
        p.connection->send(frame);
    }
    // About 20 KB/s: far slower than the writer, yet never a whole stall time without reading.
    size_t got = 0;
    while (got < total) {
        // 1 KiB every 48 ms is about 21 KB/s, so the total takes roughly 12 s, twice the stall
        // time. A zero return means end of stream, and a would-block is just retried.
        std::this_thread::sleep_for(48ms);
        uint8_t buf[1024];
        ssize_t n = ::recv(p.peer, buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0) {
            break;
        }
        if (n > 0) {
            got += size_t(n);
        }
    }
    EXPECT_EQ(got, total);
    EXPECT_FALSE(p.connection->isClosed());
}

TEST(Connection, APeerThatFallsTooFarBehindIsClosed) {
    Pair p;
    p.connection->setStallTimeout(std::chrono::hours(1));
    p.connection->start();
    size_t most = 0;
    for (int i = 0; i < 48 && !p.connection->isClosed(); ++i) {
        // Up to 48 frames of 1 MiB are sent with the stall check off, so only the queue bound can
        // close the connection. The peak allows at most 2 MiB above kMaxQueuedBytes.
        p.connection->send(TermFrame::output("s", Bytes(1 << 20, 'x')));
        most = std::max(most, p.connection->queuedBytes());
    }
    ASSERT_TRUE(p.waitClosed());
    EXPECT_LE(most, TermConnection::kMaxQueuedBytes + (2 << 20));
}

TEST(Connection, WritesKeepToTheFrameLimit) {
    Pair p;
    // A loaded machine may hold the reading thread back for a while: that is no stall here.
    p.connection->setStallTimeout(std::chrono::hours(1));
    p.connection->start();
    // A body 100 bytes over kMaxBody must arrive as two output frames. A control message carrying
    // kMaxBody bytes of data never arrives, yet the connection stays open and "last" is still
    // delivered.
    Bytes big(TermFrame::kMaxBody + 100, 'o');
    p.connection->send(TermFrame::output("s", big));
    TermMessage tooLarge{"welmo.op"};
    tooLarge.data = std::string(TermFrame::kMaxBody, 'd');
    p.connection->send(TermFrame::control(tooLarge));
    p.connection->send(TermFrame::control(TermMessage{"last"}));

    welmo::TermFrameReader reader;
    std::vector<TermFrame> frames;
    auto until = Steady::now() + 10s;
    while (frames.size() < 3 && Steady::now() < until) {
        pollfd pf{p.peer, POLLIN, 0};
        if (::poll(&pf, 1, 50) == 1) {
            uint8_t buf[65536];
            ssize_t n = ::read(p.peer, buf, sizeof buf);
            ASSERT_GT(n, 0);
            auto got = reader.feed(welmo::ByteView(buf, size_t(n)));
            frames.insert(frames.end(), got.begin(), got.end());
        }
    }
    // A reader that never failed shows no written frame broke the limit.
    ASSERT_FALSE(reader.failed);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].bytes.size() + frames[1].bytes.size(), big.size());
    EXPECT_EQ(frames[2].message.op, "last");
    EXPECT_FALSE(p.connection->isClosed());
}

TEST(Connection, FramesFromOneThreadArriveInOrder) {
    Pair p;
    p.connection->start();
    // Each frame's body is its own index, so the order can be checked one by one.
    for (int i = 0; i < 2000; ++i) {
        p.connection->send(TermFrame::output("s", bytes(std::to_string(i))));
    }
    welmo::TermFrameReader reader;
    std::vector<TermFrame> frames;
    auto until = Steady::now() + 5s;
    while (frames.size() < 2000 && Steady::now() < until) {
        uint8_t buf[65536];
        pollfd pf{p.peer, POLLIN, 0};
        if (::poll(&pf, 1, 50) == 1) {
            ssize_t n = ::read(p.peer, buf, sizeof buf);
            auto got = reader.feed(welmo::ByteView(buf, size_t(n)));
            frames.insert(frames.end(), got.begin(), got.end());
        }
    }
    ASSERT_EQ(frames.size(), 2000u);
    for (int i = 0; i < 2000; ++i) {
        ASSERT_EQ(text(frames[size_t(i)].bytes), std::to_string(i));
    }
}

// Output reaches a client without a hand-off per frame: a frame sent while nothing waits is
// written on the sender's thread, and the write thread sleeps through what the peer sends.
TEST(Connection, AFrameSentWhileNothingWaitsIsInTheSocketWhenSendReturns) {
    Pair p;
    p.connection->start();
    auto before = writeThreadSwitches();
    ASSERT_TRUE(before);
    for (int i = 0; i < 50; ++i) {
        // Sizes vary from 1000 to 49853 bytes. A recv with one spare byte must return exactly the
        // frame, so the frame was already in the socket when send returned, and nothing followed
        // it.
        auto frame = TermFrame::output("s", Bytes(size_t(1000 + 997 * i), 'x'));
        p.connection->send(frame);
        Bytes got(frame.encoded().size() + 1);
        ASSERT_EQ(::recv(p.peer, got.data(), got.size(), MSG_DONTWAIT), ssize_t(got.size() - 1)) << i;
    }
    EXPECT_LT(*writeThreadSwitches() - *before, 10);
}

TEST(Connection, WhatThePeerSendsLeavesTheWriteThreadAsleep) {
    Pair p;
    p.connection->start();
    auto before = writeThreadSwitches();
    ASSERT_TRUE(before);
    // Each input frame is awaited before the next is sent, for 500 round trips in all.
    for (size_t i = 0; i < 500; ++i) {
        p.peerWrites(TermFrame::input("s", bytes("k")).encoded());
        ASSERT_TRUE(p.waitFrames(i + 1));
    }
    EXPECT_LT(*writeThreadSwitches() - *before, 20);
}

TEST(SocketAddress, ALongPathIsRefusedNeverCut) {
    // Linux's sun_path holds 108 bytes including the terminator, so 107 characters is the longest
    // path accepted. An embedded NUL or an empty path is refused.
    EXPECT_TRUE(welmo::makeUnixSocketAddress(std::string(107, 'a')));
    EXPECT_FALSE(welmo::makeUnixSocketAddress(std::string(108, 'a')));
    EXPECT_FALSE(welmo::makeUnixSocketAddress(std::string(120, 'a')));
    EXPECT_FALSE(welmo::makeUnixSocketAddress(std::string("a\0b", 3)));
    EXPECT_FALSE(welmo::makeUnixSocketAddress(""));
    auto address = welmo::makeUnixSocketAddress("/tmp/x.sock");
    ASSERT_TRUE(address);
    EXPECT_STREQ(address->sun_path, "/tmp/x.sock");

    // A path whose first 107 bytes name a listening socket is still not connected to.
    platform::fake::TempDir dir;
    std::string base = dir.path() + "/";
    // The path is exactly 107 bytes, and the longer path below shares those bytes. Connecting to
    // it must fail rather than cut it to the listener's name.
    std::string shortPath = base + std::string(107 - base.size(), 's');
    int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    auto a = welmo::makeUnixSocketAddress(shortPath);
    ASSERT_TRUE(a);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&*a), sizeof *a), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    boost::asio::io_context io;
    EXPECT_TRUE(TermConnection::connect(shortPath, io.get_executor()));
    EXPECT_FALSE(TermConnection::connect(shortPath + "-longer", io.get_executor()));
    ::close(listener);
}

TEST(Connection, AClientRefusesAListenerOfAnotherUser) {
    platform::fake::TempDir dir;
    std::string path = dir / "s.sock";
    int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    auto a = welmo::makeUnixSocketAddress(path);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&*a), sizeof *a), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    boost::asio::io_context io;
    // The fake peer credentials report a different user, so the connection is refused. It is also
    // refused for a user of -1, and accepted only for this process's own uid.
    auto credentials = std::make_shared<platform::fake::FakePeerCredentials>(::getuid() + 1);
    platform::ScopedOverride installed(platform::peerCredentialsSlot(), credentials);
    EXPECT_FALSE(TermConnection::connect(path, io.get_executor()));
    credentials->setUser(-1);
    EXPECT_FALSE(TermConnection::connect(path, io.get_executor()));
    credentials->setUser(::getuid());
    EXPECT_TRUE(TermConnection::connect(path, io.get_executor()));
    ::close(listener);
}
