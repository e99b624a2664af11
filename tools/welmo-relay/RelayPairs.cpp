// A device's connect socket announced to its Mac, joined with the stream the Mac opens for it, and
// what each sends passed to the other within the bounds.
#include "RemoteCore/Secret.hpp"
#include "RemoteCore/WelmoRelayURL.hpp"
#include "core/common/Base64.hpp"
#include "tools/welmo-relay/RelayServerState.hpp"

#include <nlohmann/json.hpp>

namespace welmo::relay {

namespace {

// Announcements a listen socket has not taken: hundreds, far more than a Mac that reads leaves.
constexpr size_t maxAnnouncementsQueued = 64 * 1024;

} // namespace

template <class Stream>
void RelayServer::State::connect(const std::shared_ptr<Opening<Stream>>& op, const std::string& macID) {
    auto it = lives.find(macID);
    auto listener = it == lives.end() ? nullptr : it->second.listener.lock();
    if (!listener || listener->ended) {
        answer(op, http::status::service_unavailable, "Mac offline");
        return;
    }
    auto from = it->second.connectionsFrom.find(op->source());
    if (it->second.connections >= options.maxPerMac ||
        (from != it->second.connectionsFrom.end() && from->second >= options.maxPerMacFromOneSource)) {
        answer(op, http::status::too_many_requests);
        return;
    }
    // The seat is taken before the upgrade, so that upgrades under way count too.
    take(macID, op->source());
    std::weak_ptr<State> weakMe = shared_from_this();
    upgrade(
        op, [me = shared_from_this(), macID](std::shared_ptr<Peer> peer) { me->announce(macID, peer); },
        [weakMe, macID, source = op->source()] {
            if (auto me = weakMe.lock()) {
                me->leave(macID, source);
            }
        });
}

void RelayServer::State::take(const std::string& macID, const std::string& source) {
    Live& live = lives[macID];
    ++live.connections;
    ++live.connectionsFrom[source];
}

void RelayServer::State::leave(const std::string& macID, const std::string& source) {
    auto it = lives.find(macID);
    if (it == lives.end()) {
        return;
    }
    Live& live = it->second;
    --live.connections;
    if (--live.connectionsFrom[source] == 0) {
        live.connectionsFrom.erase(source);
    }
    tidy(macID);
}

// Forgets what lives for a Mac id once nothing is left of it.
void RelayServer::State::tidy(const std::string& macID) {
    auto it = lives.find(macID);
    if (it == lives.end()) {
        return;
    }
    auto listener = it->second.listener.lock();
    if ((!listener || listener->ended) && it->second.pending.empty() && it->second.connections == 0) {
        lives.erase(it);
    }
}

void RelayServer::State::announce(const std::string& macID, std::shared_ptr<Peer> peer) {
    std::weak_ptr<State> weakMe = shared_from_this();
    peer->released = [weakMe, macID, source = peer->source] {
        if (auto me = weakMe.lock()) {
            me->leave(macID, source);
        }
    };
    Live& live = lives[macID];
    auto listener = live.listener.lock();
    if (!listener || listener->ended) {
        peer->end("Mac offline");
        return;
    }
    if (listener->queued > maxAnnouncementsQueued) {
        note("listen socket of " + macID + " does not read; closed");
        listener->abort("not reading");
        peer->end("Mac offline");
        return;
    }
    uint8_t raw[16];
    randomBytes(raw, sizeof raw);
    std::string streamID = base64URLEncoded(ByteView(raw, sizeof raw));
    auto pending = std::make_shared<Pending>();
    pending->connect = peer;
    std::weak_ptr<Pending> weak = pending;
    peer->onMessage = [weak, weakPeer = std::weak_ptr<Peer>(peer), limit = options.maxBuffered](Message data,
                                                                                                bool) {
        auto p = weak.lock();
        if (!p) {
            return;
        }
        // Counted as the storage it keeps, not as the bytes it fills.
        p->bufferedBytes += data->block.capacity;
        p->connect->holdings->add(p->connect->source, data->block.capacity);
        p->buffered.push_back(std::move(data));
        if (p->bufferedBytes > limit) {
            if (auto peer = weakPeer.lock()) {
                if (peer->endedFor) {
                    peer->endedFor("too much before the Mac answered");
                }
                peer->abort("too much before the Mac answered");
            }
        }
    };
    peer->heldElsewhere = [weak] {
        auto p = weak.lock();
        return p ? p->bufferedBytes : 0;
    };
    peer->onClose = [weakMe, macID, streamID](std::string, bool) {
        if (auto me = weakMe.lock()) {
            if (auto it = me->lives.find(macID); it != me->lives.end()) {
                it->second.pending.erase(streamID);
            }
        }
    };
    pending->timer = std::make_unique<asio::steady_timer>(io, options.openingTime);
    pending->timer->async_wait([weakMe, macID, streamID](const error_code& ec) {
        auto me = weakMe.lock();
        if (ec || !me) {
            return;
        }
        auto it = me->lives.find(macID);
        if (it == me->lives.end()) {
            return;
        }
        auto found = it->second.pending.find(streamID);
        if (found != it->second.pending.end()) {
            auto connect = found->second->connect;
            it->second.pending.erase(found);
            connect->end("Mac did not answer");
        }
    });
    live.pending[streamID] = pending;
    nlohmann::json announcement = {{"stream", streamID}};
    listener->send(messageOf(announcement.dump()), false);
}

template <class Stream>
void RelayServer::State::stream(const std::shared_ptr<Opening<Stream>>& op, const std::string& macID,
                                const std::string& streamID, const std::optional<std::string>& token) {
    if (!tokenFits(macID, token)) {
        answer(op, http::status::unauthorized);
        return;
    }
    std::shared_ptr<Pending> pending;
    if (auto it = lives.find(macID); it != lives.end()) {
        if (auto found = it->second.pending.find(streamID); found != it->second.pending.end()) {
            pending = found->second;
            it->second.pending.erase(found);
        }
    }
    if (!pending) {
        answer(op, http::status::not_found);
        return;
    }
    pending->timer->cancel();
    std::weak_ptr<Peer> weakConnect = pending->connect;
    upgrade(
        op,
        [me = shared_from_this(), pending, macID](std::shared_ptr<Peer> peer) {
            // A device reached the Mac through the id: the id is the Mac's. A device of the
            // binder's own source proves nothing: the binder can connect to itself.
            if (pending->connect && pending->connect->source != me->bindings.sourceOf(macID)) {
                me->bindings.used(macID);
            }
            me->join(*pending, peer);
        },
        [weakConnect] {
            if (auto connect = weakConnect.lock()) {
                connect->end("Mac did not answer");
            }
        });
}

// From now on what one side sends goes to the other, and the ends of the two go together.
void RelayServer::State::join(Pending& pending, const std::shared_ptr<Peer>& stream) {
    auto connect = pending.connect;
    if (connect->ended) {
        stream->end("the device went away");
        return;
    }
    for (auto& data : pending.buffered) {
        stream->send(data, true);
    }
    pending.unbuffer();
    ++counters->pairs;
    wire(*connect, stream);
    wire(*stream, connect);
    auto counted = std::make_shared<bool>(true);
    auto unpair = [counters = counters, counted] {
        if (*counted) {
            *counted = false;
            --counters->pairs;
        }
    };
    // A side that closed hands its reason on after what it sent; one that failed ends the other
    // at once, so that neither is left waiting on a broken pair.
    auto endWith = [unpair](std::weak_ptr<Peer> other) {
        return [unpair, other](std::string reason, bool failed) {
            unpair();
            if (auto o = other.lock()) {
                failed ? o->abort(reason) : o->end(reason);
            }
        };
    };
    connect->onClose = endWith(stream);
    stream->onClose = endWith(connect);
    if (connect->ended || stream->ended) {
        unpair();
    }
}

void RelayServer::State::wire(Peer& from, const std::shared_ptr<Peer>& to) {
    std::weak_ptr<Peer> weakTo = to;
    std::weak_ptr<Peer> weakFrom = from.shared_from_this();
    from.onMessage = [weakTo](Message data, bool binary) {
        if (auto t = weakTo.lock()) {
            t->send(std::move(data), binary);
        }
    };
    // A large message goes on as its pieces come rather than once it is whole: the partner starts
    // receiving at once, and the relay holds a piece of it rather than all of it.
    from.passPieces([weakTo](Outgoing piece) {
        if (auto t = weakTo.lock()) {
            t->sendPiece(std::move(piece));
        }
    });
    from.holdReading = [weakTo, weakFrom, limit = options.maxQueued] {
        auto t = weakTo.lock();
        if (!t || t->ended) {
            return false;
        }
        if (t->queued >= limit) {
            // Resumed by the partner's drain.
            return true;
        }
        // The partner's source holds too much already: resumed once it has taken some. The whole's
        // share is this side's own to check, when it reads.
        if (t->holdings->over(t->source, true)) {
            t->holdings->wait(
                t->source,
                [weakFrom] {
                    if (auto f = weakFrom.lock()) {
                        f->resume();
                    }
                },
                true);
            return true;
        }
        return false;
    };
    from.heldElsewhere = [weakTo] {
        auto t = weakTo.lock();
        return t ? t->queued : 0;
    };
    to->onDrained = [weakFrom] {
        if (auto f = weakFrom.lock()) {
            f->resume();
        }
    };
    // What this side sent has reached the other: its pair moves.
    to->onProgress = [weakFrom] {
        if (auto f = weakFrom.lock()) {
            f->progressAt = std::chrono::steady_clock::now();
        }
    };
}

template void RelayServer::State::connect<Socket>(const std::shared_ptr<Opening<Socket>>&,
                                                  const std::string&);
template void RelayServer::State::connect<TLSSocket>(const std::shared_ptr<Opening<TLSSocket>>&,
                                                     const std::string&);
template void RelayServer::State::stream<Socket>(const std::shared_ptr<Opening<Socket>>&, const std::string&,
                                                 const std::string&, const std::optional<std::string>&);
template void RelayServer::State::stream<TLSSocket>(const std::shared_ptr<Opening<TLSSocket>>&,
                                                    const std::string&, const std::string&,
                                                    const std::optional<std::string>&);

} // namespace welmo::relay
