// A peer that pings without reading what comes back: the relay answers the newest ping it has not
// yet answered rather than holding an answer for every one, so its memory stays bounded.
#include "RawClient.hpp"
#include "Relay.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

using namespace welmo;
using namespace welmo::testing;

namespace {

// A client frame with a zero key, so the payload goes out as it is.
std::string ping(const std::string& payload) {
    return std::string{char(0x89), char(0x80 | payload.size())} + std::string(4, '\0') + payload;
}

// Waits until `fd` is ready for `events`; false past `until`.
bool ready(int fd, short events, std::chrono::steady_clock::time_point until) {
    while (std::chrono::steady_clock::now() < until) {
        pollfd p{fd, events, 0};
        if (::poll(&p, 1, 100) > 0) {
            return true;
        }
    }
    return false;
}

struct PingFloodTest : RelayTest {};

TEST_F(PingFloodTest, APeerThatPingsWithoutReadingGetsAnAnswerToItsNewestPingNotOneForEach) {
    startRelay();
    RawClient flood;
    ASSERT_EQ(flood.open(server->port(), WelmoRelayURL::listen("mac1", "tok1")), 101);
    int fd = flood.ws.next_layer().native_handle();

    // Far more answers than the socket buffers on the way can hold.
    constexpr size_t count = 300'000;
    std::string batch;
    for (size_t i = 0; i < 1000; ++i) {
        batch += ping(std::string(125, 'p'));
    }
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (size_t sent = 0; sent < count; sent += 1000) {
        std::string_view rest = batch;
        if (sent + 1000 >= count) {
            batch.resize(batch.size() - 131);
            batch += ping("last");
            rest = batch;
        }
        while (!rest.empty()) {
            ASSERT_TRUE(ready(fd, POLLOUT, until)) << "the relay stopped reading after " << sent;
            ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            ASSERT_TRUE(n > 0 || errno == EAGAIN) << std::strerror(errno);
            rest.remove_prefix(size_t(std::max<ssize_t>(n, 0)));
        }
    }

    // Now read: the answers come, the newest ping's last.
    size_t pongs = 0;
    std::string in;
    bool sawLast = false;
    while (!sawLast) {
        ASSERT_TRUE(ready(fd, POLLIN, until)) << "no answer to the newest ping; " << pongs << " pongs";
        char bytes[65536];
        ssize_t n = ::recv(fd, bytes, sizeof bytes, MSG_DONTWAIT);
        ASSERT_TRUE(n > 0 || errno == EAGAIN) << "the relay ended the connection";
        in.append(bytes, size_t(std::max<ssize_t>(n, 0)));
        size_t at = 0;
        while (in.size() - at >= 2 && in.size() - at >= 2 + size_t(in[at + 1] & 0x7f)) {
            size_t size = size_t(in[at + 1] & 0x7f);
            ASSERT_EQ(uint8_t(in[at]), 0x8a) << "only pongs were asked for";
            ++pongs;
            sawLast = in.compare(at + 2, size, "last") == 0 && size == 4;
            at += 2 + size;
        }
        in.erase(0, at);
    }
    EXPECT_LT(pongs, count / 2);
}

} // namespace
