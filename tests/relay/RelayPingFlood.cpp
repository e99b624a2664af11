// A peer that pings without reading what comes back: the relay answers the newest ping it has not
// yet answered rather than holding an answer for every one, so its memory stays bounded; and one
// that breaks a frame amid its flood hears why, after the answers under way.
#include "RawClient.hpp"
#include "Relay.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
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

// What the system may hold on the way back to a peer that does not read: its receive buffer, and
// the relay's send buffer at its largest.
size_t mostOnTheWay() {
    std::ifstream limits("/proc/sys/net/ipv4/tcp_wmem");
    size_t least = 0, usual = 0, most = 0;
    limits >> least >> usual >> most;
    return std::max<size_t>(most, 4 * 1'048'576) + 1'048'576;
}

// The frames of `in` that are whole, each as its first byte and payload; what is left stays in `in`.
std::vector<std::pair<uint8_t, std::string>> framesOf(std::string& in) {
    std::vector<std::pair<uint8_t, std::string>> frames;
    size_t at = 0;
    while (in.size() - at >= 2 && in.size() - at >= 2 + size_t(in[at + 1] & 0x7f)) {
        size_t size = size_t(in[at + 1] & 0x7f);
        frames.emplace_back(uint8_t(in[at]), in.substr(at + 2, size));
        at += 2 + size;
    }
    in.erase(0, at);
    return frames;
}

// A peer that floods pings without reading, from a small receive buffer, then breaks a frame: the
// relay is in mid-write of its answers then. It says why in its log, once for the address however
// often the address does it, and the peer gets the close frame after the answers, then the end of
// the connection rather than a reset.
TEST_F(PingFloodTest, APeerThatBreaksAFrameInAFloodGetsACloseFrameAfterItsAnswersAndTheLogSaysWhy) {
    relay::RelayOptions options;
    options.log = notes.log();
    startRelay(options);
    const std::string from = "127.0.0.9";
    const std::string line =
        "ended a socket from " + from + ": control frame fragmented or longer than 125 bytes";
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // Whether `fd` sent all of `bytes` within the deadline.
    auto sendAll = [&](int fd, std::string_view bytes) {
        while (!bytes.empty()) {
            if (!ready(fd, POLLOUT, until)) {
                return false;
            }
            ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n < 0 && errno != EAGAIN) {
                return false;
            }
            bytes.remove_prefix(size_t(std::max<ssize_t>(n, 0)));
        }
        return true;
    };
    const std::string broken = maskedHead(0x89, 126) + std::string(126, 'b');
    struct Case {
        const char* what;
        size_t pings;
    };
    // 256 pings a write, far more answers than the buffers on the way hold; then none at all.
    const Case cases[] = {{"a flood not read", mostOnTheWay() / 131 + 1}, {"no flood", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RawClient flood;
        ASSERT_EQ(flood.open(server->port(), WelmoRelayURL::listen("mac1", "tok1"), from, 4096), 101);
        int fd = flood.ws.next_layer().native_handle();
        std::string batch;
        for (size_t i = 0; i < 256; ++i) {
            batch += ping(std::string(125, 'p'));
        }
        for (size_t sent = 0; sent < c.pings; sent += 256) {
            ASSERT_TRUE(sendAll(fd, batch)) << "the relay stopped reading after " << sent << " pings";
        }
        ASSERT_TRUE(sendAll(fd, broken));
        EXPECT_TRUE(notes.logged(line)) << "nothing said why";

        // Everything that comes: answers, then the close frame, then the end.
        std::string in;
        std::optional<std::string> close;
        size_t after = 0;
        for (;;) {
            ASSERT_TRUE(ready(fd, POLLIN, until)) << "the relay neither closed nor ended";
            char bytes[65536];
            ssize_t n = ::recv(fd, bytes, sizeof bytes, MSG_DONTWAIT);
            if (n == 0) {
                break;
            }
            ASSERT_TRUE(n > 0 || errno == EAGAIN) << "the connection was reset: " << std::strerror(errno);
            in.append(bytes, size_t(std::max<ssize_t>(n, 0)));
            for (auto& [first, payload] : framesOf(in)) {
                if (close) {
                    ++after;
                } else if (first == 0x88) {
                    close = payload;
                } else {
                    EXPECT_EQ(first, 0x8a) << "only pongs were asked for";
                }
            }
        }
        ASSERT_TRUE(close) << "no close frame";
        EXPECT_EQ(*close, std::string("\x03\xea", 2)) << "not 1002, protocol error";
        EXPECT_EQ(after, 0u);
    }
    std::string said = notes.said();
    size_t first = said.find(line);
    EXPECT_EQ(said.find(line, first + 1), std::string::npos) << "said more than once:\n" << said;
}

} // namespace
