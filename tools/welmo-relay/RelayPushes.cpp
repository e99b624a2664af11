// A Mac's push: checked, counted against its id and its source, and handed to the sink on a worker.
#include "core/common/Json.hpp"
#include "tools/welmo-relay/RelayServerState.hpp"

#include <boost/asio/post.hpp>

namespace welmo::relay {

// The checks run cheapest first: the bearer token, the body size, then both rate counts, and only
// then the JSON parse. A push refused for its token or its size therefore costs no parse and no
// rate slot.
template <class Stream>
void RelayServer::State::push(const std::shared_ptr<Opening<Stream>>& op, const std::string& macID) {
    auto& req = op->parser->get();
    std::string auth(req[http::field::authorization]);
    std::optional<std::string> token;
    // A header without this exact prefix leaves the token unset for tokenFits.
    if (auth.substr(0, 7) == "Bearer ") {
        token = auth.substr(7);
    }
    if (!tokenFits(macID, token)) {
        note("push refused for " + macID);
        answer(op, http::status::unauthorized);
        return;
    }
    if (req.body().size() > options.maxPushBytes) {
        answer(op, http::status::payload_too_large);
        return;
    }
    auto at = Steady::now();
    // A push refused for one count uses up neither.
    if (!pushesPerSource.available(op->source(), at) || !pushesPerMac.available(macID, at)) {
        answer(op, http::status::too_many_requests);
        return;
    }
    pushesPerSource.take(op->source(), at);
    pushesPerMac.take(macID, at);
    // Outside JSON: read with the depth limit, so that no body nests deeper than the relay will go.
    auto parsed = json::parseChecked(req.body());
    if (!parsed.value) {
        answer(op, http::status::bad_request, parsed.tooDeep ? "nested too deep" : "not JSON");
        return;
    }
    const auto& body = *parsed.value;
    bool wellFormed = body.is_object() && body.contains("device") && body["device"].is_string() &&
                      body.contains("payload") && body["payload"].is_string() && body.contains("kind") &&
                      body["kind"].is_string();
    if (!wellFormed || !options.sink) {
        answer(op, wellFormed ? http::status::service_unavailable : http::status::bad_request);
        return;
    }
    // pushesInFlight counts pushes handed to the workers and not yet answered. It falls only in
    // the handler posted back to io.
    if (pushesInFlight >= options.maxPendingPushes) {
        answer(op, http::status::service_unavailable, "busy");
        return;
    }
    ++pushesInFlight;
    // The worker gets its own copy of the body. The captures keep op alive until the answer is
    // sent.
    std::string text = req.body();
    asio::post(pushWorkers, [me = shared_from_this(), op, macID, text] {
        int status = me->options.sink(macID, text);
        asio::post(me->io, [me, op, status] {
            --me->pushesInFlight;
            // A status the sink returns that HTTP does not know, such as 0, or -1 cast to a large
            // unsigned, is answered as 502.
            auto known = http::int_to_status(unsigned(status));
            me->answer(op, known == http::status::unknown ? http::status::bad_gateway : known);
        });
    });
}

// Instantiated for both stream types, the plain socket and TLS.
template void RelayServer::State::push<Socket>(const std::shared_ptr<Opening<Socket>>&, const std::string&);
template void RelayServer::State::push<TLSSocket>(const std::shared_ptr<Opening<TLSSocket>>&,
                                                  const std::string&);

} // namespace welmo::relay
