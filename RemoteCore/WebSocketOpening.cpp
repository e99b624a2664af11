// The session's opening: the name resolved, the connection made, TLS set up and the upgrade asked
// for and checked.

#include "RemoteCore/RelayTLS.hpp"
#include "RemoteCore/WebSocketSession.hpp"
#include "core/common/Base64.hpp"

#include <boost/asio/bind_executor.hpp>

namespace welmo::websocketsession {

namespace {

// Strips the brackets of an IPv6 literal, so "[::1]" reaches the resolver and TLS as "::1". The
// Host header keeps url.host as given.
std::string bareHost(const std::string& host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        return host.substr(1, host.size() - 2);
    }
    return host;
}

// Whether a comma-separated header value holds `token`, in any case.
bool headerHas(std::string_view value, std::string_view token) {
    // Each item is trimmed of spaces and tabs and compared regardless of case. For "keep-alive,
    // Upgrade" and token "upgrade", the second item matches. An empty value gives false.
    while (!value.empty()) {
        size_t comma = value.find(',');
        std::string_view item = value.substr(0, comma);
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) {
            item.remove_prefix(1);
        }
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) {
            item.remove_suffix(1);
        }
        if (beast::iequals(item, token)) {
            return true;
        }
        if (comma == std::string_view::npos) {
            break;
        }
        value.remove_prefix(comma + 1);
    }
    return false;
}

} // namespace

// Starts the chain resolve, connect, secure, upgrade, readAnswer, answered. Each step runs on
// `queue` and returns at once if `done`, so a session ended meanwhile goes no further.
template <class Stream> void SessionOver<Stream>::begin(const Url& url) {
    host = bareHost(url.host);
    target = url.path.empty() ? "/" : url.path;
    if (url.query) {
        target += "?" + *url.query;
    }
    // The port defaults by stream type: 443 over TLS, 80 plain. The Host header names a port only
    // when the URL gave one; host "[::1]" with port 8080 gives "[::1]:8080".
    std::string port = url.port ? std::to_string(*url.port) : (tls ? "443" : "80");
    std::string hostHeader = url.host + (url.port ? ":" + std::to_string(*url.port) : "");
    resolver.async_resolve(
        host, port,
        asio::bind_executor(queue, [me = self(), hostHeader](const error_code& ec,
                                                             tcp::resolver::results_type results) {
            if (me->done) {
                return;
            }
            if (ec) {
                me->finish(ec.message());
                return;
            }
            // This deadline covers the connect and then the TLS handshake on the same lowest
            // layer. upgrade sets it afresh for the request and answer, and answered clears it.
            me->lowest().expires_after(me->openingTime);
            me->lowest().async_connect(
                results,
                asio::bind_executor(me->queue, [me, hostHeader](const error_code& ec, const tcp::endpoint&) {
                    if (me->done) {
                        return;
                    }
                    if (ec) {
                        me->finish(ec.message());
                        return;
                    }
                    // No-delay lets small frames such as pongs go out at once.
                    me->lowest().socket().set_option(tcp::no_delay(true));
                    me->secure(hostHeader);
                }));
        }));
}

template <class Stream> void SessionOver<Stream>::secure(const std::string& hostHeader) {
    if constexpr (tls) {
        // The bare host, without brackets, is handed to prepareRelayTLS before the handshake; if
        // it refuses, no handshake is attempted.
        if (!prepareRelayTLS(stream.native_handle(), host)) {
            finish("TLS: cannot name the host");
            return;
        }
        stream.async_handshake(asio::ssl::stream_base::client,
                               asio::bind_executor(queue, [me = self(), hostHeader](const error_code& ec) {
                                   if (me->done) {
                                       return;
                                   }
                                   if (ec) {
                                       me->finish(me->tlsFailure(ec));
                                       return;
                                   }
                                   me->upgrade(hostHeader);
                               }));
    } else {
        upgrade(hostHeader);
    }
}

template <class Stream> std::string SessionOver<Stream>::tlsFailure(const error_code& ec) {
    // Over TLS the reason comes from relayTLSFailure with the native handle; the plain stream
    // gives the error's own message.
    if constexpr (tls) {
        return relayTLSFailure(stream.native_handle(), ec);
    }
    return ec.message();
}

template <class Stream> void SessionOver<Stream>::upgrade(const std::string& hostHeader) {
    // A fresh random 16-byte nonce, base64-encoded, is the key. It is kept in `key` so answered
    // can compare the accept value against it.
    uint8_t nonce[16];
    randomBytes(nonce, sizeof nonce);
    key = base64Encoded(ByteView(nonce, sizeof nonce));
    // Version 11 is HTTP/1.1, the version the upgrade request is written in.
    request = http::request<http::empty_body>(http::verb::get, target, 11);
    request.set(http::field::host, hostHeader);
    request.set(http::field::upgrade, "websocket");
    request.set(http::field::connection, "Upgrade");
    request.set(http::field::sec_websocket_key, key);
    request.set(http::field::sec_websocket_version, "13");
    request.set(http::field::user_agent, "tovik-welmo");
    lowest().expires_after(openingTime);
    http::async_write(stream, request,
                      asio::bind_executor(queue, [me = self()](const error_code& ec, size_t) {
                          if (me->done) {
                              return;
                          }
                          if (ec) {
                              me->finish(me->openingFailure(ec));
                              return;
                          }
                          me->readAnswer();
                      }));
}

template <class Stream> void SessionOver<Stream>::readAnswer() {
    answerParser.emplace();
    // The limits bound what a peer's answer can make the session hold: 8 KiB of header, 64 KiB of
    // body.
    answerParser->header_limit(8 * 1024);
    answerParser->body_limit(64 * 1024);
    http::async_read(stream, answerBuffer, *answerParser,
                     asio::bind_executor(queue, [me = self()](const error_code& ec, size_t) {
                         if (me->done) {
                             return;
                         }
                         if (ec) {
                             me->finish(me->openingFailure(ec));
                             return;
                         }
                         // answerCame marks that a status exists, which openingFailure reads
                         // before looking at upgradeAnswer.
                         me->upgradeAnswer = me->answerParser->release();
                         me->answerCame = true;
                         me->answered();
                     }));
}

template <class Stream> void SessionOver<Stream>::answered() {
    const auto& answer = upgradeAnswer;
    // Any status but 101 ends the session; openingFailure, given no error, turns it into a reason
    // such as "HTTP 404" or "Mac offline".
    if (answer.result() != http::status::switching_protocols) {
        finish(openingFailure({}));
        return;
    }
    if (!headerHas(answer[http::field::upgrade], "websocket") ||
        !headerHas(answer[http::field::connection], "upgrade") ||
        answer[http::field::sec_websocket_accept] != acceptFor(key)) {
        finish("not a WebSocket upgrade");
        return;
    }
    // No extension or subprotocol was asked for, so none may be answered.
    if (answer.count(http::field::sec_websocket_extensions) > 0 ||
        answer.count(http::field::sec_websocket_protocol) > 0) {
        finish("not a WebSocket upgrade");
        return;
    }
    // Once the opening is done the deadline is cleared; from here the idle watch stands in for it.
    lowest().expires_never();
    readBuffer.reset(new uint8_t[readRoom]);
    // Frames the peer sent right behind its answer came with it.
    auto early = answerBuffer.data();
    // The parser may have read past the answer; those bytes are the peer's first frames and go to
    // the front of the read buffer. If more than readRoom came, the session fails rather than lose
    // the rest.
    readEnd = asio::buffer_copy(asio::buffer(readBuffer.get(), readRoom), early);
    if (readEnd < early.size()) {
        fail(websocketframes::protocolError, "too much right after the upgrade");
        return;
    }
    answerBuffer = {};
    // `open` is set before ready, so sends made from inside ready are queued for writing. `done`
    // is checked after it, since ready may have closed the session.
    open = true;
    watchIdle();
    ready();
    if (done) {
        return;
    }
    // Early frames are parsed before any read. Then reading starts, and writes queued during the
    // opening or by ready go out.
    parse();
    if (readable()) {
        read();
    }
    if (!writing && (!outbox.empty() || !controls.empty())) {
        write();
    }
}

// The session over a plain and over a TLS stream.
template void SessionOver<beast::tcp_stream>::begin(const Url& url);
template void SessionOver<beast::tcp_stream>::secure(const std::string& hostHeader);
template std::string SessionOver<beast::tcp_stream>::tlsFailure(const error_code& ec);
template void SessionOver<beast::tcp_stream>::upgrade(const std::string& hostHeader);
template void SessionOver<beast::tcp_stream>::readAnswer();
template void SessionOver<beast::tcp_stream>::answered();
template void SessionOver<beast::ssl_stream<beast::tcp_stream>>::begin(const Url& url);
template void SessionOver<beast::ssl_stream<beast::tcp_stream>>::secure(const std::string& hostHeader);
template std::string SessionOver<beast::ssl_stream<beast::tcp_stream>>::tlsFailure(const error_code& ec);
template void SessionOver<beast::ssl_stream<beast::tcp_stream>>::upgrade(const std::string& hostHeader);
template void SessionOver<beast::ssl_stream<beast::tcp_stream>>::readAnswer();
template void SessionOver<beast::ssl_stream<beast::tcp_stream>>::answered();

} // namespace welmo::websocketsession
