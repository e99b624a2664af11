// A quiet pair's small messages cost the relay one write and one turn of its loop each: a write the
// socket takes at once is done there, not in another turn, and the messages of one read go on in one
// write. What a hop does after handing a message on is what the next hop, when woken onto the same
// processor, waits behind. The relay's own thread counts its system calls here.
#include "RawPair.hpp"

#include <atomic>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/epoll.h>
#include <sys/socket.h>

using namespace welmo;
using namespace welmo::testing;

namespace {

// Set on the relay's thread only: the clients' calls are not counted.
thread_local bool onRelayThread = false;
std::atomic<size_t> writes{0};
std::atomic<size_t> waits{0};

template <class F> F next(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

} // namespace

// The system's own calls, counted on the way when the relay's thread makes them.
extern "C" ssize_t sendmsg(int fd, const msghdr* message, int flags) {
    static auto real = next<ssize_t (*)(int, const msghdr*, int)>("sendmsg");
    writes += onRelayThread ? 1 : 0;
    return real(fd, message, flags);
}

extern "C" int epoll_wait(int fd, epoll_event* events, int most, int timeout) {
    static auto real = next<int (*)(int, epoll_event*, int, int)>("epoll_wait");
    waits += onRelayThread ? 1 : 0;
    return real(fd, events, most, timeout);
}

namespace {

TEST_F(RawPairTest, EachSmallMessageCostsTheRelayOneWriteAndOneTurnOfItsLoop) {
    startRelay();
    pairUp();
    ASSERT_TRUE(waitUntil([&] { return stats().pairs == 1; }));
    relayLoop.run([] { onRelayThread = true; });
    const std::string message(64, 'z');
    auto roundTrip = [&] {
        ASSERT_TRUE(device.write(message));
        auto there = stream.read();
        ASSERT_EQ(there, message);
        ASSERT_TRUE(stream.write(*there));
        ASSERT_EQ(device.read(), message);
    };
    for (int i = 0; i < 10; ++i) {
        roundTrip();
    }
    const size_t trips = 200;
    const size_t messages = 2 * trips;
    size_t writesBefore = writes, waitsBefore = waits;
    for (size_t i = 0; i < trips && !HasFatalFailure(); ++i) {
        roundTrip();
    }
    size_t written = writes - writesBefore, waited = waits - waitsBefore;
    // A little room for the loop's own timers and a message split on the way.
    EXPECT_GE(written, messages);
    EXPECT_LE(written, messages + messages / 20);
    EXPECT_LE(waited, messages + messages / 20) << "more than one turn of the loop per message";
}

TEST_F(RawPairTest, MessagesThatComeInOneReadGoOnTogether) {
    startRelay();
    pairUp();
    ASSERT_TRUE(waitUntil([&] { return stats().pairs == 1; }));
    relayLoop.run([] { onRelayThread = true; });
    // Fifty small frames in one system write: the relay reads them at once.
    const size_t count = 50;
    std::string frames;
    for (size_t i = 0; i < count; ++i) {
        frames += maskedHead(0x82, 8) + "message" + char('a' + i % 26);
    }
    size_t writesBefore = writes;
    ASSERT_TRUE(device.writeRaw(frames));
    for (size_t i = 0; i < count; ++i) {
        ASSERT_EQ(stream.read(), "message" + std::string(1, char('a' + i % 26)));
    }
    EXPECT_LE(writes - writesBefore, count / 10) << "one system write per message";
}

} // namespace
