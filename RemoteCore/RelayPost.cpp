/*
 * Sends one HTTP or HTTPS POST and reports only the response status or a failure text. Each call
 * runs its own io_context on the calling thread to resolve, connect, optionally do the TLS
 * handshake, write, and read the response header. One deadline bounds the whole exchange, and a
 * stop token can end it. Every outcome goes through settle, which keeps the first one and tears
 * down the rest so io.run returns.
 */
#include "RemoteCore/RelayPost.hpp"

#include "RemoteCore/RelayTLS.hpp"
#include "core/common/Url.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

namespace welmo {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// A header whose name or value holds CR, LF or NUL is refused, as is an empty name or one
// containing a colon.
bool safeHeader(const std::string& name, const std::string& value) {
    auto clean = [](const std::string& text) {
        // The explicit length 3 keeps the NUL in the set; a plain literal would end at it.
        return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
    };
    return !name.empty() && clean(name) && clean(value) && name.find(':') == std::string::npos;
}

// An IPv6 literal such as [::1] is resolved and named for TLS without its brackets, while the Host
// header keeps them.
std::string bareHost(const std::string& host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        return host.substr(1, host.size() - 2);
    }
    return host;
}

} // namespace

RelayPostAnswer relayPost(const RelayPost& request, std::stop_token cancel) {
    auto url = Url::parse(request.url);
    if (!url || (url->scheme != "https" && url->scheme != "http") || url->host.empty()) {
        return {std::nullopt, "not an http or https address"};
    }
    for (const auto& [name, value] : request.headers) {
        if (!safeHeader(name, value)) {
            return {std::nullopt, "a header holds a line break, a NUL or a colon in its name"};
        }
    }
    bool tls = url->scheme == "https";
    std::string host = bareHost(url->host);
    std::string port = url->port ? std::to_string(*url->port) : (tls ? "443" : "80");
    std::string target = (url->path.empty() ? "/" : url->path) + (url->query ? "?" + *url->query : "");

    http::request<http::string_body> message(http::verb::post, target, 11);
    message.set(http::field::host, url->host + (url->port ? ":" + port : ""));
    message.set(http::field::connection, "close");
    for (const auto& [name, value] : request.headers) {
        message.set(name, value);
    }
    if (request.body) {
        message.body() = *request.body;
    }
    message.prepare_payload();

    asio::io_context io;
    tcp::resolver resolver(io);
    beast::ssl_stream<beast::tcp_stream> secure(io, relayTLS());
    beast::tcp_stream plain(io);
    // One reference serves both cases: with TLS it is the TCP layer beneath the TLS stream.
    beast::tcp_stream& socket = tls ? beast::get_lowest_layer(secure) : plain;
    beast::flat_buffer buffer;
    http::response_parser<http::empty_body> parser;
    RelayPostAnswer answer;
    auto deadline = std::chrono::steady_clock::now() + request.timeout;
    // The name lookup has no time limit of its own; this one covers the whole exchange.
    asio::steady_timer limit(io, deadline);
    // The first end holds: the rest of the work is cancelled, and the loop runs out.
    auto settle = [&](std::optional<int> status, const std::string& why) {
        // Whichever of the callbacks, the timer or the stop comes first wins; later calls return
        // here, including the aborted callbacks that the cancels below cause.
        if (answer.status || !answer.failure.empty()) {
            return;
        }
        answer.status = status;
        answer.failure = status ? "" : why;
        limit.cancel();
        resolver.cancel();
        error_code ignored;
        socket.socket().close(ignored);
    };
    auto fail = [&](const std::string& why) { settle(std::nullopt, why); };

    // The status is all that is wanted: the header is read, the body never.
    auto exchange = [&](auto& stream) {
        http::async_write(stream, message, [&](const error_code& ec, size_t) {
            if (ec) {
                fail(ec.message());
                return;
            }
            http::async_read_header(stream, buffer, parser, [&](const error_code& ec, size_t) {
                if (ec) {
                    fail(ec.message());
                    return;
                }
                settle(int(parser.get().result_int()), "");
            });
        });
    };
    resolver.async_resolve(host, port, [&](const error_code& ec, tcp::resolver::results_type results) {
        if (ec) {
            // operation_aborted comes from resolver.cancel in settle, so the first outcome has
            // already been kept by then.
            fail(ec == asio::error::operation_aborted ? "no answer in time" : ec.message());
            return;
        }
        // Connecting, and the later reads and writes on the TCP stream, share the timer's
        // deadline.
        socket.expires_at(deadline);
        socket.async_connect(results, [&](const error_code& ec, const tcp::endpoint&) {
            if (ec) {
                fail(ec.message());
                return;
            }
            if (!tls) {
                exchange(plain);
                return;
            }
            if (!prepareRelayTLS(secure.native_handle(), host)) {
                fail("TLS: cannot name the host");
                return;
            }
            secure.async_handshake(asio::ssl::stream_base::client, [&](const error_code& ec) {
                if (ec) {
                    fail(relayTLSFailure(secure.native_handle(), ec));
                    return;
                }
                exchange(secure);
            });
        });
    });
    limit.async_wait([&](const error_code& ec) {
        if (!ec) {
            fail("no answer within " + std::to_string(request.timeout.count()) + " ms");
        }
    });
    // The stop callback may run on another thread, so it posts fail to the loop instead of
    // touching the loop's state directly.
    std::stop_callback stop(cancel, [&] { asio::post(io, [&] { fail("stopped"); }); });
    io.run();
    // If the loop ran out with nothing settled, the outcome counts as stopped.
    if (!answer.status && answer.failure.empty()) {
        answer.failure = "stopped";
    }
    return answer;
}

} // namespace welmo
