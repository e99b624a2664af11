// The accept loop: every new socket gets in, the oldest unfinished ones of a busy source give way,
// and a request head is read within its time.
#include "tools/welmo-relay/RelayServerState.hpp"
#include "tools/welmo-relay/Sources.hpp"

namespace welmo::relay {

namespace {

// How long a new socket may take to send its request before its source's share counts against it.
constexpr auto burstGrace = std::chrono::seconds(1);

} // namespace

void RelayServer::State::accept() {
    acceptor.async_accept(io, [me = shared_from_this()](const error_code& ec, tcp::socket s) {
        if (me->stopped) {
            return;
        }
        if (ec) {
            // Out of descriptors, most likely: trying again at once would only spin.
            me->note("cannot accept: " + ec.message());
            me->acceptPause.expires_after(std::chrono::milliseconds(100));
            me->acceptPause.async_wait([me](const error_code& e) {
                if (!e && !me->stopped) {
                    me->accept();
                }
            });
            return;
        }
        me->admit(std::move(s));
        me->accept();
    });
}

void RelayServer::State::admit(tcp::socket socket) {
    error_code ec;
    auto remote = socket.remote_endpoint(ec);
    if (ec) {
        return;
    }
    std::string source = sourceOf(remote.address());
    // A newcomer always gets in. Past its source's share, the oldest socket of that source goes
    // once it has had a moment to send its request (a burst of clients that do send at once is
    // let through); when all places are taken, the oldest of the source holding most goes.
    auto now = Steady::now();
    if (sources.halfOpen(source) >= options.maxPendingPerSource) {
        dropOldest(source, now - burstGrace);
    }
    if (halfOpen.size() >= options.maxPending) {
        if (auto busiest = sources.busiest()) {
            // Of the sources holding as many as the busiest, the oldest socket goes: many addresses
            // holding one each would otherwise give up whichever comes first among them, a socket
            // just come as readily as one that has had its time to send its request.
            const size_t most = sources.halfOpen(*busiest);
            for (auto& ticket : halfOpen) {
                if (sources.halfOpen(ticket->source) == most) {
                    dropOldest(ticket->source, now);
                    break;
                }
            }
        }
    }
    socket.set_option(tcp::no_delay(true), ec);
    auto ticket = std::make_shared<HalfOpen>();
    ticket->source = source;
    ticket->since = now;
    ticket->counted = true;
    ticket->at = halfOpen.insert(halfOpen.end(), ticket);
    sources.opened(source);
    if (tls) {
        auto op = std::make_shared<Opening<TLSSocket>>(TLSSocket(Socket(std::move(socket)), *tls), ticket);
        op->start(options.requestTime);
        op->stream.async_handshake(asio::ssl::stream_base::server,
                                   [me = shared_from_this(), op](const error_code& ec) {
                                       if (ec) {
                                           me->release(*op->ticket);
                                           return;
                                       }
                                       me->readHead(op);
                                   });
    } else {
        auto op = std::make_shared<Opening<Socket>>(Socket(std::move(socket)), ticket);
        op->start(options.requestTime);
        readHead(op);
    }
}

// The oldest unfinished socket of `source`, if it came before `since`.
void RelayServer::State::dropOldest(const std::string& source, Steady::time_point since) {
    for (auto& ticket : halfOpen) {
        if (ticket->since > since) {
            return;
        }
        if (ticket->source == source) {
            auto victim = ticket;
            release(*victim);
            if (victim->cancel) {
                victim->cancel();
            }
            return;
        }
    }
}

void RelayServer::State::release(HalfOpen& ticket) {
    if (!ticket.counted) {
        return;
    }
    ticket.counted = false;
    halfOpen.erase(ticket.at);
    sources.finished(ticket.source, Steady::now());
}

template <class Stream> void RelayServer::State::readHead(const std::shared_ptr<Opening<Stream>>& op) {
    http::async_read_header(
        op->stream, op->buffer, *op->parser, [me = shared_from_this(), op](const error_code& ec, size_t) {
            if (ec || !op->ticket->counted) {
                me->release(*op->ticket);
                return;
            }
            if (op->parser->is_done()) {
                me->requestRead(op);
                return;
            }
            beast::get_lowest_layer(op->stream).expires_after(me->options.openingTime);
            http::async_read(op->stream, op->buffer, *op->parser, [me, op](const error_code& ec, size_t) {
                if (ec || !op->ticket->counted) {
                    me->release(*op->ticket);
                    return;
                }
                me->requestRead(op);
            });
        });
}

template <class Stream> void RelayServer::State::requestRead(const std::shared_ptr<Opening<Stream>>& op) {
    release(*op->ticket);
    op->ticket->cancel = nullptr;
    route(op);
}

} // namespace welmo::relay
