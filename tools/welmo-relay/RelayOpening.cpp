// A request read: routed by its path, answered in plain HTTP, or upgraded to a WebSocket.
#include "RemoteCore/WebSocketFrames.hpp"
#include "RemoteCore/WelmoRelayURL.hpp"
#include "core/common/Base64.hpp"
#include "core/common/Url.hpp"
#include "tools/welmo-relay/RelayServerState.hpp"

#include <boost/beast/websocket.hpp>

namespace welmo::relay {

namespace {

namespace websocket = beast::websocket;

// Every route sits below this prefix; its trailing slash means the Mac id starts right after it.
constexpr std::string_view apiRoot = "/api/welmo-relay/v1/";

} // namespace

// Answers in plain text with the request's HTTP version, then closes the socket whether or not the
// write succeeded.
template <class Stream>
void RelayServer::State::answer(const std::shared_ptr<Opening<Stream>>& op, http::status status,
                                std::string body) {
    auto res = std::make_shared<http::response<http::string_body>>(status, op->parser->get().version());
    res->set(http::field::server, "tovwelmo-relay");
    res->set(http::field::content_type, "text/plain");
    res->keep_alive(false);
    res->body() = std::move(body);
    res->prepare_payload();
    // Bounds the write, so a client that stops reading cannot keep the socket.
    beast::get_lowest_layer(op->stream).expires_after(options.openingTime);
    // Capturing `res` keeps the response alive until the asynchronous write ends; `op` keeps the
    // stream alive.
    http::async_write(op->stream, *res, [op, res](const error_code&, size_t) {
        closeAtOnce(beast::get_lowest_layer(op->stream));
    });
}

template <class Stream> void RelayServer::State::route(const std::shared_ptr<Opening<Stream>>& op) {
    auto& req = op->parser->get();
    std::string target(req.target());
    // The target alone is only a path and query, so a scheme and host are put before it to parse
    // it as a whole URL.
    auto url = Url::parse("http://relay" + target);
    if (!url || url->path.substr(0, apiRoot.size()) != apiRoot) {
        answer(op, http::status::not_found);
        return;
    }
    // For "/api/welmo-relay/v1/abc/stream/xyz?token=t": rest is "abc/stream/xyz", macID "abc",
    // what "stream/xyz", token "t". A path with no further slash gives an empty `what`.
    std::string rest = url->path.substr(apiRoot.size());
    size_t slash = rest.find('/');
    std::string macID = rest.substr(0, slash);
    std::string what = slash == std::string::npos ? "" : rest.substr(slash + 1);
    std::optional<std::string> token;
    // When "token" appears more than once, the last one with a value wins.
    for (const auto& item : url->queryItems()) {
        if (item.name == "token" && item.value) {
            token = item.value;
        }
    }
    if (!WelmoRelayURL::validStreamID(macID)) {
        answer(op, http::status::not_found);
        return;
    }
    // Push is the only route answered over plain HTTP, so it is checked before the upgrade test;
    // every other route needs a WebSocket upgrade.
    if (what == "push") {
        if (req.method() != http::verb::post) {
            answer(op, http::status::method_not_allowed);
            return;
        }
        push(op, macID);
        return;
    }
    if (!websocket::is_upgrade(req)) {
        answer(op, http::status::upgrade_required);
        return;
    }
    if (what == "listen") {
        listen(op, macID, token);
    } else if (what == "connect") {
        connect(op, macID);
    } else if (what.substr(0, 7) == "stream/" && WelmoRelayURL::validStreamID(what.substr(7))) {
        stream(op, macID, what.substr(7), token);
    } else {
        answer(op, http::status::not_found);
    }
}

// The upgrade answered; `then` gets the peer, which starts reading once `then` has wired it.
// `otherwise` runs when the upgrade fails.
template <class Stream>
void RelayServer::State::upgrade(const std::shared_ptr<Opening<Stream>>& op,
                                 std::function<void(std::shared_ptr<Peer>)> then,
                                 std::function<void()> otherwise) {
    auto& req = op->parser->get();
    // Any other version gets the 426 answer naming version 13, which it must use.
    if (req[http::field::sec_websocket_version] != "13") {
        answerVersion(op);
        if (otherwise) {
            otherwise();
        }
        return;
    }
    std::string key(req[http::field::sec_websocket_key]);
    // The WebSocket handshake requires the key to be 16 random bytes in base64.
    auto nonce = base64Decoded(key);
    if (!nonce || nonce->size() != 16) {
        answer(op, http::status::bad_request, "bad Sec-WebSocket-Key");
        if (otherwise) {
            otherwise();
        }
        return;
    }
    // Built before the limits are checked, but sent only once the socket is admitted.
    auto res = std::make_shared<http::response<http::empty_body>>(http::status::switching_protocols, 11);
    res->set(http::field::server, "tovwelmo-relay");
    res->set(http::field::upgrade, "websocket");
    res->set(http::field::connection, "Upgrade");
    res->set(http::field::sec_websocket_accept, websocketframes::acceptFor(key));
    std::string wide = wideSourceOf(op->source());
    // A source, and its wider address block when it has one, is refused with 429 at its own cap,
    // before the shared count is touched.
    if (holdings->sockets(op->source()) >= options.maxSocketsPerSource ||
        (!wide.empty() && holdings->socketsOfWide(wide) >= options.maxSocketsPerWide)) {
        note("too many sockets from " + op->source());
        answer(op, http::status::too_many_requests);
        if (otherwise) {
            otherwise();
        }
        return;
    }
    // Failing here means the relay as a whole has no room, hence 503 rather than 429.
    if (!holdings->admit(op->source())) {
        note("relay full: no place for another socket from " + op->source());
        answer(op, http::status::service_unavailable, "relay full");
        if (otherwise) {
            otherwise();
        }
        return;
    }
    // The stream moves into the peer: `op` holds no usable stream after this line.
    auto peer = std::make_shared<PeerOver<Stream>>(std::move(op->stream), op->source(), holdings, pool,
                                                   counters, options.closingTime, options.maxQueued);
    track(peer);
    // Holds State weakly, so a peer that outlives the server does not keep it alive.
    peer->endedFor = [weakMe = weak_from_this(), source = op->source()](const std::string& why) {
        if (auto me = weakMe.lock()) {
            me->noteOnce(source, "ended a socket from " + source + ": " + why);
        }
    };
    // The upgrade answer must go out within the opening time; the limit is dropped on success
    // because a WebSocket may stay quiet for long.
    beast::get_lowest_layer(peer->stream).expires_after(options.openingTime);
    http::async_write(peer->stream, *res, [peer, res, then, otherwise](const error_code& ec, size_t) {
        if (ec) {
            closeAtOnce(beast::get_lowest_layer(peer->stream));
            if (otherwise) {
                otherwise();
            }
            return;
        }
        beast::get_lowest_layer(peer->stream).expires_never();
        // `then` wires the peer's handlers before `start` begins reading, so no first message
        // arrives unhandled.
        then(peer);
        peer->start();
    });
}

// A client speaking another WebSocket version is told which one the relay speaks.
template <class Stream> void RelayServer::State::answerVersion(const std::shared_ptr<Opening<Stream>>& op) {
    // Upgrade Required with an empty body and the version header, then the socket is closed.
    auto res = std::make_shared<http::response<http::string_body>>(http::status::upgrade_required, 11);
    res->set(http::field::server, "tovwelmo-relay");
    res->set(http::field::sec_websocket_version, "13");
    res->keep_alive(false);
    res->prepare_payload();
    beast::get_lowest_layer(op->stream).expires_after(options.openingTime);
    http::async_write(op->stream, *res, [op, res](const error_code&, size_t) {
        closeAtOnce(beast::get_lowest_layer(op->stream));
    });
}

// These templates are defined only here but called from the other files, so each is instantiated
// for plain and TLS streams.
template void RelayServer::State::answer<Socket>(const std::shared_ptr<Opening<Socket>>&, http::status,
                                                 std::string);
template void RelayServer::State::answer<TLSSocket>(const std::shared_ptr<Opening<TLSSocket>>&, http::status,
                                                    std::string);
template void RelayServer::State::route<Socket>(const std::shared_ptr<Opening<Socket>>&);
template void RelayServer::State::route<TLSSocket>(const std::shared_ptr<Opening<TLSSocket>>&);
template void RelayServer::State::upgrade<Socket>(const std::shared_ptr<Opening<Socket>>&,
                                                  std::function<void(std::shared_ptr<Peer>)>,
                                                  std::function<void()>);
template void RelayServer::State::upgrade<TLSSocket>(const std::shared_ptr<Opening<TLSSocket>>&,
                                                     std::function<void(std::shared_ptr<Peer>)>,
                                                     std::function<void()>);

} // namespace welmo::relay
