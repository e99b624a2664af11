// A peer that does not read what the relay sends it: only a little of it waits in the system's socket
// buffers. Answers and messages piled up there are counted to no bound of the relay's, and when the
// system runs short of socket memory a socket holding them is refused even what its peer sends.
#include "RawPair.hpp"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <thread>

using namespace welmo;
using namespace welmo::testing;

namespace {

// Far below what the system lets a socket's send buffer grow to (4 MiB by default), and above what
// one write may leave unsent on top of the little the relay asks for.
constexpr size_t mostUnsent = 512 * 1024;

struct Queues {
    size_t out = 0;
    size_t in = 0;
};

// The send and receive queues of the IPv4 connection from port `local` to port `remote`, as the
// system's connection table shows them; nothing when there is no such connection.
std::optional<Queues> queues(uint16_t local, uint16_t remote) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
        unsigned slot, localAddress, localPort, remoteAddress, remotePort, state;
        unsigned long out, in;
        if (std::sscanf(line.c_str(), " %u: %x:%x %x:%x %x %lx:%lx", &slot, &localAddress, &localPort,
                        &remoteAddress, &remotePort, &state, &out, &in) == 8 &&
            localPort == local && remotePort == remote) {
            return Queues{out, in};
        }
    }
    return std::nullopt;
}

// A client frame with a zero key, so the payload goes out as it is.
std::string ping(const std::string& payload) {
    return std::string{char(0x89), char(0x80 | payload.size())} + std::string(4, '\0') + payload;
}

struct UnsentTest : RawPairTest {
    uint16_t portOf(RawClient& client) { return client.lowest().local_endpoint().port(); }

    // What the relay has sent toward `client` that the system still holds.
    size_t unsentToward(RawClient& client) {
        auto q = queues(server->port(), portOf(client));
        return q ? q->out : 0;
    }

    // Whether the relay has read everything `client` sent.
    bool allRead(RawClient& client) {
        auto there = queues(server->port(), portOf(client));
        auto here = queues(portOf(client), server->port());
        return there && here && there->in == 0 && here->out == 0;
    }
};

TEST_F(UnsentTest, APeerThatPingsWithoutReadingHasLittleOfTheAnswersLeftWithTheSystem) {
    startRelay();
    ASSERT_EQ(listener.open(server->port(), WelmoRelayURL::listen("mac1", "tok1")), 101);
    ASSERT_TRUE(queues(server->port(), portOf(listener))) << "no connection table to read";
    int fd = listener.ws.next_layer().native_handle();

    // Answers worth several times the largest send buffer the system gives.
    std::string batch;
    for (size_t i = 0; i < 1000; ++i) {
        batch += ping(std::string(125, 'p'));
    }
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (size_t sent = 0; sent < 200'000; sent += 1000) {
        std::string_view rest = batch;
        while (!rest.empty()) {
            pollfd p{fd, POLLOUT, 0};
            ASSERT_TRUE(std::chrono::steady_clock::now() < until)
                << "the relay stopped reading after " << sent;
            ::poll(&p, 1, 100);
            ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            ASSERT_TRUE(n > 0 || errno == EAGAIN) << std::strerror(errno);
            rest.remove_prefix(size_t(std::max<ssize_t>(n, 0)));
        }
    }
    ASSERT_TRUE(waitUntil([&] { return allRead(listener); }, std::chrono::seconds(120)));
    EXPECT_LE(unsentToward(listener), mostUnsent);
}

TEST_F(UnsentTest, ASideThatNeverReadsHasLittleOfItsPartnersMessagesLeftWithTheSystem) {
    relay::RelayOptions options;
    options.maxQueued = 1'048'576;
    startRelay(options);
    pairUp();
    ASSERT_TRUE(queues(server->port(), portOf(stream))) << "no connection table to read";

    // 48 MiB toward a stream that never reads: the relay holds the device back once its own queue
    // is full, and that fills only once the system takes no more.
    flood = std::thread([this] {
        std::string message(65'536, 'm');
        for (size_t i = 0; i < 768 && device.write(message, std::chrono::seconds(120)); ++i) {
        }
    });
    ASSERT_TRUE(waitUntil([&] { return relayLoop.run([&] { return server->stats().holds; }) > 0; },
                          std::chrono::seconds(120)));
    EXPECT_LE(unsentToward(stream), mostUnsent);
}

} // namespace
