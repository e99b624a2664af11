#pragma once
// A WebSocket client driven by hand, from a chosen loopback address, for what a well-behaved pipe
// never does: stop reading, send a broken frame, come from many addresses; over plain TCP or TLS.
// Each client has its own io_context, so one thread may flood through one client while the test
// reads through another. Every wait has a deadline.

#include "RemoteCore/WelmoRelayURL.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <type_traits>
#include <variant>

namespace welmo::testing {

namespace rawnet {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;
using TLSSocket = asio::ssl::stream<tcp::socket>;
} // namespace rawnet

// A client frame's header, its length in the shortest form and masked with the all-zero key, so that
// a payload after it reads as written.
inline std::string maskedHead(uint8_t first, uint64_t length) {
    std::string out(1, char(first));
    if (length < 126) {
        out += char(0x80 | length);
    } else if (length < 65'536) {
        out += char(0x80 | 126);
        out += char(length >> 8);
        out += char(length & 0xff);
    } else {
        out += char(0x80 | 127);
        for (int shift = 56; shift >= 0; shift -= 8) {
            out += char((length >> shift) & 0xff);
        }
    }
    return out + std::string(4, '\0');
}

// The request target of a relay address (path and query), for clients that write their own request.
inline std::string targetOf(const Url& url) {
    return url.path + (url.query ? "?" + *url.query : "");
}

// Polls `done` every 10 ms until it holds or `limit` has passed; whether it held.
inline bool waitUntil(const std::function<bool()>& done,
                      std::chrono::seconds limit = std::chrono::seconds(30)) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Lets this process open `count` descriptors; false when the system allows fewer.
inline bool allowDescriptors(rlim_t count) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_max < count) {
        return false;
    }
    limit.rlim_cur = std::max(limit.rlim_cur, count);
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// `Next` is the TCP socket, or a TLS stream over it (taking any certificate the relay shows).
template <class Next> struct BasicRawClient {
    static constexpr bool secure = !std::is_same_v<Next, rawnet::tcp::socket>;
    rawnet::asio::io_context io;
    // Made only for TLS: a context costs far more than a plain client.
    std::conditional_t<secure, rawnet::asio::ssl::context, std::monostate> tls = [] {
        if constexpr (secure) {
            return rawnet::asio::ssl::context(rawnet::asio::ssl::context::tls_client);
        } else {
            return std::monostate();
        }
    }();
    rawnet::websocket::stream<Next> ws = [this] {
        if constexpr (secure) {
            return rawnet::websocket::stream<Next>(io, tls);
        } else {
            return rawnet::websocket::stream<Next>(io);
        }
    }();

    rawnet::tcp::socket& lowest() { return rawnet::beast::get_lowest_layer(ws); }

    // A plain TCP connection from `from`, with a receive buffer of `receiveBuffer` bytes when given;
    // false when it could not be made.
    bool connect(uint16_t port, const std::string& from = "127.0.0.1", int receiveBuffer = 0) {
        using namespace rawnet;
        error_code ec;
        auto& s = lowest();
        s.open(tcp::v4(), ec);
        if (!ec && receiveBuffer > 0) {
            s.set_option(asio::socket_base::receive_buffer_size(receiveBuffer), ec);
        }
        if (!ec) {
            s.bind({asio::ip::make_address(from), 0}, ec);
        }
        if (!ec) {
            s.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
        }
        return !ec;
    }

    // Connects and upgrades: 101 when the relay took it, the HTTP status of its refusal, or 0 when
    // the connection ended without an answer.
    int open(uint16_t port, const Url& address, const std::string& from = "127.0.0.1",
             int receiveBuffer = 0) {
        using namespace rawnet;
        if (!connect(port, from, receiveBuffer)) {
            return 0;
        }
        if constexpr (secure) {
            std::optional<error_code> shaken;
            ws.next_layer().async_handshake(asio::ssl::stream_base::client,
                                            [&](const error_code& ec) { shaken = ec; });
            if (!run(shaken) || *shaken) {
                return 0;
            }
        }
        websocket::response_type answer;
        std::optional<error_code> result;
        ws.async_handshake(answer, "127.0.0.1", targetOf(address),
                           [&](const error_code& ec) { result = ec; });
        if (!run(result)) {
            return 0;
        }
        if (!*result) {
            ws.binary(true);
            return 101;
        }
        return *result == websocket::error::upgrade_declined ? int(answer.result_int()) : 0;
    }

    // Writes one binary message; false when it did not go out within `limit`.
    bool write(const std::string& message, std::chrono::seconds limit = std::chrono::seconds(30)) {
        std::optional<rawnet::error_code> result;
        ws.async_write(rawnet::asio::buffer(message),
                       [&](const rawnet::error_code& ec, size_t) { result = ec; });
        return run(result, limit) && !*result;
    }

    // The next message, or nothing when none came within `limit` or the connection ended.
    std::optional<std::string> read(std::chrono::seconds limit = std::chrono::seconds(30)) {
        rawnet::beast::flat_buffer buffer;
        std::optional<rawnet::error_code> result;
        ws.async_read(buffer, [&](const rawnet::error_code& ec, size_t) { result = ec; });
        if (!run(result, limit) || *result) {
            return std::nullopt;
        }
        return rawnet::beast::buffers_to_string(buffer.data());
    }

    // Reads whatever comes, without ever answering a close, until the relay ends the TCP
    // connection; false when it was still open after `limit`.
    bool endsWithin(std::chrono::seconds limit) {
        using namespace rawnet;
        auto& s = lowest();
        auto until = std::chrono::steady_clock::now() + limit;
        char bytes[4096];
        for (;;) {
            std::optional<error_code> result;
            s.async_read_some(asio::buffer(bytes), [&](const error_code& ec, size_t) { result = ec; });
            auto left = until - std::chrono::steady_clock::now();
            if (left <= left.zero() || !run(result, std::chrono::duration_cast<std::chrono::seconds>(left) +
                                                        std::chrono::seconds(1))) {
                return false;
            }
            if (*result) {
                return true;
            }
        }
    }

    // Whether the relay has ended the connection by now, without waiting (and without reading any
    // message that may be waiting).
    bool endedNow() {
        using namespace rawnet;
        auto& s = lowest();
        char byte;
        int n = int(::recv(s.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT));
        return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }

    // One message as fragments of at most `piece` bytes, a ping after each when `pings`, and, when
    // `emptyLast`, a last fragment that carries nothing; false when it did not all go out.
    bool writeInPieces(const std::string& message, size_t piece, bool text, bool pings, bool emptyLast) {
        ws.text(text);
        size_t at = 0;
        do {
            size_t n = std::min(piece, message.size() - at);
            bool last = !emptyLast && at + n == message.size();
            std::optional<rawnet::error_code> result;
            ws.async_write_some(last, rawnet::asio::buffer(message.data() + at, n),
                                [&](const rawnet::error_code& ec, size_t) { result = ec; });
            if (!run(result) || *result) {
                return false;
            }
            at += n;
            if (pings && !last) {
                std::optional<rawnet::error_code> pinged;
                ws.async_ping({}, [&](const rawnet::error_code& ec) { pinged = ec; });
                if (!run(pinged) || *pinged) {
                    return false;
                }
            }
        } while (at < message.size());
        if (emptyLast) {
            std::optional<rawnet::error_code> result;
            ws.async_write_some(true, rawnet::asio::const_buffer(),
                                [&](const rawnet::error_code& ec, size_t) { result = ec; });
            return run(result) && !*result;
        }
        return true;
    }

    // Bytes straight onto the TCP stream (inside TLS when secure), around the WebSocket framing.
    bool writeRaw(const std::string& bytes) {
        rawnet::error_code ec;
        rawnet::asio::write(ws.next_layer(), rawnet::asio::buffer(bytes), ec);
        return !ec;
    }

    // Runs the loop until `result` is set or `limit` passes; on time-out the socket is closed so that
    // nothing is left pending.
    template <class T>
    bool run(std::optional<T>& result, std::chrono::seconds limit = std::chrono::seconds(30)) {
        auto until = std::chrono::steady_clock::now() + limit;
        while (!result && std::chrono::steady_clock::now() < until) {
            io.restart();
            io.run_one_for(std::chrono::milliseconds(100));
        }
        if (!result) {
            rawnet::error_code ignored;
            lowest().close(ignored);
            io.restart();
            io.run_for(std::chrono::seconds(1));
            return false;
        }
        return true;
    }
};

using RawClient = BasicRawClient<rawnet::tcp::socket>;
using TLSRawClient = BasicRawClient<rawnet::TLSSocket>;

} // namespace welmo::testing
