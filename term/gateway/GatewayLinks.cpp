// The gateway's links: each connection a secure channel in which this machine answers the
// handshake, admitted by the identity store, and bridged to the session host as the client
// "remote" once a message from the peer has decrypted. Operations never reach the host.
#include "RemoteCore/RemoteHello.hpp"
#include "RemoteCore/RemoteOp.hpp"
#include "core/common/Base64.hpp"
#include "term/gateway/RemoteGatewayImpl.hpp"
#include "term/gateway/RemoteIdentity.hpp"

#include <algorithm>
#include <malloc.h>
#include <utility>

namespace welmo {

using boost::system::error_code;

// Links that have not yet sent a message that decrypted: still in the handshake, or through it on
// a replayed first message that nobody can follow up.
size_t RemoteGateway::Impl::pendingHandshakes(const std::string* source) const {
    return size_t(std::count_if(links.begin(), links.end(), [source](auto& l) {
        return l.second->pending() && (!source || l.second->source == *source);
    }));
}

void RemoteGateway::Impl::makeRoomFor(const std::string& source) {
    size_t limit = source == relaySource ? maxPendingFromRelay : maxPendingPerSource;
    if (pendingHandshakes(&source) >= std::max<size_t>(limit, 1)) {
        refuseOldest(source);
    }
    if (pendingHandshakes() < std::max<size_t>(maxPendingHandshakes, 1)) {
        return;
    }
    // Beyond the whole bound the source holding most gives up a place, so that many addresses
    // together cannot push out the one a device comes from.
    std::map<std::string, size_t> held;
    for (const auto& [id, link] : links) {
        if (link->pending()) {
            ++held[link->source];
        }
    }
    auto most = std::max_element(held.begin(), held.end(),
                                 [](const auto& a, const auto& b) { return a.second < b.second; });
    if (most != held.end()) {
        refuseOldest(most->first);
    }
}

void RemoteGateway::Impl::refuseOldest(const std::string& source) {
    std::shared_ptr<Link> oldest;
    for (const auto& [id, link] : links) {
        if (link->pending() && link->source == source && (!oldest || link->order < oldest->order)) {
            oldest = link;
        }
    }
    if (oldest) {
        oldest->refused = true;
        oldest->firstMessage.reset();
        oldest->channel->refuse("busy");
    }
}

void RemoteGateway::Impl::accept(std::shared_ptr<MessagePipe> pipe, std::string source) {
    makeRoomFor(source);
    auto channel = SecureChannel::make(pipe, NoiseIK::Role::responder, RemoteIdentity::identityKey(),
                                       std::nullopt, io.get_executor());
    channel->handshakeTime = handshakeTime;
    auto link = std::make_shared<Link>();
    link->channel = channel;
    link->source = std::move(source);
    link->order = ++linksAccepted;
    links[link.get()] = link;
    std::weak_ptr<Link> weakLink = link;
    link->firstMessage.emplace(io, handshakeTime);
    link->firstMessage->async_wait([weakLink](const error_code& ec) {
        if (auto link = weakLink.lock(); !ec && link && !link->local) {
            link->close("no message within the handshake time");
        }
    });
    channel->authorize = [weakLink](const X25519PublicKey& peer, const Bytes& hello) -> std::optional<Bytes> {
        auto link = weakLink.lock();
        auto decoded = RemoteHello::decode(hello);
        if (!link || !decoded || !RemoteIdentity::authorize(peer, *decoded)) {
            return std::nullopt;
        }
        link->key.assign(peer.begin(), peer.end());
        return RemoteHello::make(RemoteIdentity::macName(), RemoteIdentity::macID()).encoded();
    };
    const Link* id = link.get();
    channel->onEvent = [weak = weak_from_this(), weakLink, id](const SecureChannel::Event& event) {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        if (event.kind == SecureChannel::Event::Kind::closed) {
            self->closed(id, event.reason);
            return;
        }
        if (auto link = weakLink.lock(); link && event.kind == SecureChannel::Event::Kind::frame) {
            self->received(*link, event.frame);
        }
    };
    channel->start();
}

void RemoteGateway::Impl::closed(const Link* id, const std::optional<std::string>& reason) {
    auto it = links.find(id);
    if (it == links.end()) {
        return;
    }
    auto link = it->second;
    links.erase(it);
    if (link->local) {
        link->local->close();
        // What a busy link held (its pieces, the host's queue for it) is freed on several threads
        // and kept by the allocator for reuse; a long-lived host gives it back once it settled.
        trimTimer.expires_after(std::chrono::seconds(2));
        trimTimer.async_wait([](const error_code& ec) {
            if (!ec) {
                ::malloc_trim(0);
            }
        });
    }
    {
        std::lock_guard lock(link->operations->mutex);
        link->operations->ended = true;
        link->operations->waiting.clear();
    }
    // The gateway's own reason first: closing a channel ends it without one.
    auto why = link->why ? link->why : reason;
    if (!why) {
        return;
    }
    std::string device = link->key.empty() ? std::string() : base64URLEncoded(link->key).substr(0, 8);
    if (link->local) {
        onLinkEnded("device " + device + ": link closed: " + *why);
        return;
    }
    // Never through to a message: whoever sent it (a replayed handshake of a paired device too)
    // chooses how often this happens.
    strangerEnded(link->source,
                  device.empty() ? "connection from " + link->source + " closed: " + *why
                                 : "device " + device + " from " + link->source + ": link closed: " + *why);
}

void RemoteGateway::Impl::strangerEnded(std::string source, const std::string& text) {
    auto at = now();
    auto it = strangerEnds.find(source);
    if (it == strangerEnds.end() && strangerEnds.size() >= maxToldSources) {
        std::erase_if(strangerEnds, [&](const auto& entry) { return entry.second.next <= at; });
        if (strangerEnds.size() >= maxToldSources) {
            source = "*";
            it = strangerEnds.find(source);
        }
    }
    if (it == strangerEnds.end()) {
        it = strangerEnds.emplace(source, Told{at, 0}).first;
    }
    if (at < it->second.next) {
        ++it->second.held;
        return;
    }
    size_t held = std::exchange(it->second.held, 0);
    it->second.next = at + strangerEndPeriod;
    std::string line = source == "*" ? text + " (one of many sources)" : text;
    if (held > 0) {
        line += " (and " + std::to_string(held) + " more since the last such line)";
    }
    onLinkEnded(line);
}

// The host connection opens with the first message that decrypted, not at the end of the
// handshake: a replayed first handshake message completes the handshake but never gets this far.
// Only here, too, is the device seen.
bool RemoteGateway::Impl::bridge(Link& link) {
    if (link.local) {
        return true;
    }
    if (link.bridgeFailed) {
        return false;
    }
    if (!link.key.empty()) {
        RemoteIdentity::markSeen(link.key);
    }
    auto local = TermConnection::connect(socketPath, io.get_executor());
    if (!local) {
        link.bridgeFailed = true;
        link.close("the session host cannot be reached");
        return false;
    }
    std::weak_ptr<SecureChannel> channel = link.channel;
    local->onFrame = [channel](TermFrame frame) {
        if (auto c = channel.lock()) {
            c->send(std::move(frame));
        }
    };
    auto held = links.find(&link);
    std::weak_ptr<Link> weakLink = held != links.end() ? held->second : nullptr;
    local->onClose = [weakLink] {
        if (auto l = weakLink.lock()) {
            l->close("the session host closed the connection");
        }
    };
    // A device that reads slower than the host writes holds the host back here; the host lets it
    // catch up from its screen copy instead of queueing for it.
    link.channel->onBacklog = [weakLocal = std::weak_ptr<TermConnection>(local)](bool backlogged) {
        if (auto l = weakLocal.lock()) {
            l->pauseReading(backlogged);
        }
    };
    local->start();
    TermMessage hello;
    hello.op = "hello";
    hello.client = "remote";
    local->send(TermFrame::control(hello));
    link.local = std::move(local);
    link.firstMessage.reset();
    return true;
}

void RemoteGateway::Impl::received(Link& link, const TermFrame& frame) {
    if (!bridge(link)) {
        return;
    }
    if (frame.kind == TermFrame::Kind::control) {
        const std::string& op = frame.message.op;
        if (op == RemoteOp::pushRegister || op == RemoteOp::pushTest) {
            handlePush(link, frame.message);
            return;
        }
        if (op.starts_with("welmo.")) {
            callServices(link, frame.message);
            return;
        }
    }
    link.local->send(frame);
}

} // namespace welmo
