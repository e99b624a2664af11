// Writing to a relay socket: pongs, queued messages and the close frame, batched; and its end.
#include "tools/welmo-relay/RelayPeer.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <type_traits>
#include <utility>

namespace welmo::relay::detail {

namespace {

// Once what the relay holds has fallen below this after rising above it, the freed memory goes back
// to the system (when the relay is next quiet).
constexpr size_t trimMark = 16 * 1'048'576;
// The most one system write is offered.
constexpr size_t maxWrite = 16 * 1'048'576;

} // namespace

template <class Stream> void PeerOver<Stream>::send(Message data, bool binary) {
    Outgoing out;
    out.headSize = uint8_t(websocketframes::frameHeader(
        out.head.data(), binary ? websocketframes::binaryFrame : websocketframes::textFrame, data->size));
    out.data = std::move(data);
    sendPiece(std::move(out));
}

template <class Stream> void PeerOver<Stream>::sendPiece(Outgoing piece) {
    if (ended || closing) {
        return;
    }
    size_t size = piece.cost();
    queued += size;
    holdings->add(source, size);
    counters->queued += size;
    counters->mostQueued = std::max(counters->mostQueued, queued);
    outbox.push_back(std::move(piece));
    if (!writing) {
        writeSoon();
    }
}

template <class Stream> void PeerOver<Stream>::writeSoon() {
    if (corks == 0) {
        write();
    } else if (!std::exchange(writeDue, true)) {
        corked.push_back(self());
    }
}

template <class Stream> PeerOver<Stream>::Cork::~Cork() {
    if (--corks > 0) {
        return;
    }
    auto due = std::exchange(corked, {});
    for (auto& peer : due) {
        peer->writeDue = false;
        if (!peer->writing && !peer->ended) {
            peer->write();
        }
    }
}

template <class Stream> void PeerOver<Stream>::dropQueued() {
    while (outbox.size() > batchedMessages) {
        unqueue(outbox.back().cost());
        outbox.pop_back();
    }
}

template <class Stream> void PeerOver<Stream>::queueClose() {
    if (closeQueued) {
        return;
    }
    closeQueued = true;
    uint8_t payload[125];
    size_t size = websocketframes::closePayload(payload, closeCode, closeReason, 120);
    size_t n = websocketframes::frameHeader(closeOut.data(), websocketframes::closeFrame, size);
    std::memcpy(closeOut.data() + n, payload, size);
    closeOutSize = n + size;
    if (!writing) {
        write();
    }
}

template <class Stream> void PeerOver<Stream>::write() {
    while (batch()) {
        writing = true;
        if (!sentAtOnce()) {
            // The messages stay alive in the outbox until the write is done. Each system write takes
            // as much as the socket will, not the 64 KiB asio's own condition stops at: a large
            // message goes out in a few writes rather than one per 64 KiB.
            asio::async_write(
                stream, buffers, [](const error_code& ec, size_t) -> size_t { return ec ? 0 : maxWrite; },
                [me = self()](const error_code& ec, size_t) { me->wrote(ec); });
            return;
        }
        // Done here rather than in another turn of the loop: a small message costs its hop one
        // system write, and the hop goes back to waiting as soon as its message is out.
        writing = false;
        takeSent();
        if (!outbox.empty() || !pongs.empty() || (closeQueued && !closeSent)) {
            continue;
        }
        if (closing) {
            queueClose();
        }
        if (queued <= drainedAt && onDrained) {
            onDrained();
        }
        return;
    }
}

template <class Stream> bool PeerOver<Stream>::batch() {
    buffers.clear();
    // Pongs go out only between frames, never inside one being passed on.
    batchedPongs = midFrame ? 0 : pongs.size();
    for (size_t i = 0; i < batchedPongs; ++i) {
        buffers.emplace_back(pongs[i].data(), pongSizes[i]);
    }
    batchedMessages = std::min(outbox.size(), size_t(16));
    batchEndsMidFrame = midFrame;
    for (size_t i = 0; i < batchedMessages; ++i) {
        const auto& out = outbox[i];
        if (out.headSize > 0) {
            buffers.emplace_back(out.head.data(), out.headSize);
        }
        if (out.size() > 0) {
            buffers.emplace_back(out.data->data(), out.size());
        }
        batchEndsMidFrame = !out.ends;
    }
    bool closeDue = closeQueued && !closeSent && outbox.size() == batchedMessages;
    if (closeDue && batchEndsMidFrame && batchedMessages == 0) {
        // The frame under way was cut off, its sender gone or this side closing: no close frame
        // can follow it, so the connection just ends.
        closeSent = true;
        closeAtOnce(lowest());
        asio::post(stream.get_executor(),
                   [me = self()] { me->gone(me->peerReason.value_or(""), !me->peerReason); });
        return false;
    }
    batchedClose = closeDue && !batchEndsMidFrame;
    if (batchedClose) {
        buffers.emplace_back(closeOut.data(), closeOutSize);
    }
    return !buffers.empty() || batchedMessages > 0;
}

template <class Stream> bool PeerOver<Stream>::sentAtOnce() {
    auto& socket = lowest().socket();
    // TLS writes through its own layer; after the close frame comes the socket's end, which the
    // loop's completion brings; a socket that would block on a full buffer never blocks here.
    if constexpr (!std::is_same_v<Stream, Socket>) {
        return false;
    } else {
        if (batchedClose || !socket.non_blocking()) {
            return false;
        }
        error_code ec;
        size_t sent = socket.send(buffers, 0, ec);
        size_t rest = sent;
        auto at = buffers.begin();
        while (at != buffers.end() && rest >= at->size()) {
            rest -= at->size();
            ++at;
        }
        if (at == buffers.end()) {
            return true;
        }
        // What went leaves the batch; the rest, or the failure, is the loop's.
        *at += rest;
        buffers.erase(buffers.begin(), at);
        return false;
    }
}

template <class Stream> void PeerOver<Stream>::takeSent() {
    for (size_t i = 0; i < batchedPongs; ++i) {
        pongs.pop_front();
        pongSizes.pop_front();
    }
    for (size_t i = 0; i < batchedMessages; ++i) {
        unqueue(outbox.front().cost());
        outbox.pop_front();
    }
    if (batchedMessages > 0) {
        // Pongs alone are no progress: a peer could take them and leave its pair's bytes standing.
        progressAt = std::chrono::steady_clock::now();
        if (onProgress) {
            onProgress();
        }
    }
    batchedPongs = batchedMessages = 0;
    midFrame = batchEndsMidFrame;
}

template <class Stream> void PeerOver<Stream>::wrote(const error_code& ec) {
    writing = false;
    if (ended) {
        outbox.clear();
        return;
    }
    if (ec) {
        // What the batch held goes with the rest of the queue as the socket ends, within the turn's
        // budget: sockets failing together would otherwise each free their batch in one turn.
        drop();
        return;
    }
    takeSent();
    if (batchedClose) {
        closeSent = true;
        if (peerReason) {
            // Our answer to the peer's close is out: nothing more to hear.
            gone(*peerReason, false);
        } else if (broken) {
            gone("", true);
        } else {
            awaitingClose = true;
            reader.discardMessages();
            held = nullptr;
            parse();
            read();
        }
        return;
    }
    if (!outbox.empty() || !pongs.empty() || (closeQueued && !closeSent)) {
        // A close frame queued while this write was under way (the peer's, answered) goes now.
        write();
    } else if (closing) {
        queueClose();
    }
    if (queued <= drainedAt && onDrained) {
        onDrained();
    }
}

template <class Stream> void PeerOver<Stream>::unqueue(size_t size) {
    queued -= size;
    holdings->remove(source, size);
    counters->queued -= size;
}

template <class Stream> void PeerOver<Stream>::end(std::string reason) {
    if (ended || closing) {
        return;
    }
    closing = true;
    closeReason = std::move(reason);
    closeCode = 1000;
    armCloseTimer();
    if (!writing && outbox.empty()) {
        queueClose();
    }
}

template <class Stream> void PeerOver<Stream>::abort(std::string reason) {
    if (ended) {
        return;
    }
    // The close frame goes out now if the socket takes it (a write under way may be stuck on a
    // peer that does not read: then none); nothing is waited for after that.
    if (!writing && !closeQueued) {
        closing = true;
        closeReason = std::move(reason);
        closeCode = 1000;
        dropQueued();
        queueClose();
    }
    // It ends as any socket does, lingering: the peer may be the one still sending (too much before
    // its Mac answered, or its partner broke off).
    asio::post(stream.get_executor(), [me = self()] { me->gone("", !me->peerReason); });
}

template <class Stream> void PeerOver<Stream>::armCloseTimer() {
    closeTimer.expires_after(closingTime);
    closeTimer.async_wait([weak = std::weak_ptr<PeerOver>(self())](const error_code& ec) {
        if (auto me = weak.lock(); me && !ec) {
            me->drop();
        }
    });
}

// Ends the TCP connection; the read under way then reports the end.
template <class Stream> void PeerOver<Stream>::drop() {
    closeAtOnce(lowest());
    if (!reading) {
        gone("", true);
    }
}

template <class Stream> void PeerOver<Stream>::gone(std::string reason, bool failed) {
    if (reported) {
        return;
    }
    // Ending gives back what the socket held and ends its partner, and the system frees what it
    // queued: the sockets of a flood ending together take the turn's budget like reads, so that a
    // turn of the loop, and a small message waiting behind it, stays short however many end at once.
    size_t cost = endCost + (reading ? 0 : body.capacity) + queued;
    if (!holdings->takeTurn(cost, true)) {
        if (!ending) {
            ending = self();
            holdings->nextTurn([weak = std::weak_ptr<PeerOver>(ending), reason = std::move(reason), failed] {
                if (auto me = weak.lock()) {
                    me->ending = nullptr;
                    me->gone(reason, failed);
                }
            });
        }
        return;
    }
    ending = nullptr;
    reported = true;
    ended = true;
    auto keep = std::move(held);
    // Its storage goes to other sockets, but not while a read under way may still fill it: then
    // once that read is over (see `received`).
    if (!reading) {
        pool->give(std::exchange(body, {}));
    }
    chargeBody();
    closeTimer.cancel();
    idleTimer.cancel();
    linger();
    counters->queued -= queued;
    holdings->remove(source, queued);
    queued = 0;
    // A write under way may still take from what is queued (over TLS, its next step encrypts
    // from it): then it goes once that write is over.
    if (!writing) {
        outbox.clear();
    }
    if (holdings->burstEnded(trimMark) && counters->burstEnded) {
        counters->burstEnded();
    }
    auto report = std::move(onClose);
    auto release = std::move(released);
    forgetCallbacks();
    if (report) {
        report(std::move(reason), failed);
    }
    if (release) {
        release();
    }
}

// A peer may still be sending when its socket ends (the rest of a frame that was refused): closing
// on its unread bytes would make the kernel reset the connection, cutting the peer's write short
// and dropping our close frame before it is read. So our side shuts and whatever still comes is
// read and dropped until the peer closes, for a short time at most; the socket still counts to its
// source meanwhile.
template <class Stream> void PeerOver<Stream>::linger() {
    auto& s = lowest().socket();
    if (!s.is_open() || lingering) {
        return;
    }
    error_code ignored;
    s.shutdown(tcp::socket::shutdown_send, ignored);
    lingering = true;
    lingerSince = std::chrono::steady_clock::now();
    lingerWait();
    if (reading) {
        // Even after the peer's close a read may be filling `body` (a peer may send on past its
        // close), and over TLS a read the socket has already done still decrypts into it after
        // a close. The read is cancelled; `received` discards from there once it is over.
        s.cancel(ignored);
        return;
    }
    discard();
}

// A peer still sending is waited for as long as it goes on, within the most: on a loaded machine
// it may take far longer than the linger time to send what it began.
template <class Stream> void PeerOver<Stream>::lingerWait() {
    closeTimer.expires_after(lingerTime);
    closeTimer.async_wait([me = self()](const error_code& ec) {
        if (ec || !me->lingering) {
            return;
        }
        // What came while the loop was busy elsewhere counts too: the timer may run before the
        // reads that took it in.
        error_code ignored;
        bool sending = std::exchange(me->lingerHeard, false) || me->lowest().socket().available(ignored) > 0;
        if (sending && std::chrono::steady_clock::now() - me->lingerSince < lingerMost) {
            me->lingerWait();
        } else {
            me->stopLingering();
        }
    });
}

template <class Stream> void PeerOver<Stream>::discard() {
    if (!lingering) {
        return;
    }
    // What is dropped goes in large reads, each from the turn's budget: the sockets of a flood
    // ending together read no more in a turn than busy ones do, and a pair that holds nothing
    // still has its turn.
    if (!holdings->takeTurn(dropped.size(), true)) {
        // Not silent: not yet looked at.
        lingerHeard = true;
        holdings->nextTurn([weak = std::weak_ptr<PeerOver>(self())] {
            if (auto me = weak.lock()) {
                me->discard();
            }
        });
        return;
    }
    lowest().socket().async_read_some(asio::buffer(dropped), [me = self()](const error_code& ec, size_t) {
        if (ec || !me->lingering) {
            me->stopLingering();
        } else {
            me->lingerHeard = true;
            me->discard();
        }
    });
}

template <class Stream> void PeerOver<Stream>::shutDown() {
    ended = reported = true;
    lingering = false;
    held = nullptr;
    ending = nullptr;
    error_code ignored;
    closeTimer.cancel();
    idleTimer.cancel();
    lowest().socket().close(ignored);
    forgetCallbacks();
}

template <class Stream> void PeerOver<Stream>::stopLingering() {
    if (std::exchange(lingering, false)) {
        closeTimer.cancel();
        error_code ignored;
        lowest().socket().close(ignored);
    }
}

template void PeerOver<Socket>::send(Message, bool);
template void PeerOver<Socket>::sendPiece(Outgoing);
template void PeerOver<Socket>::dropQueued();
template void PeerOver<Socket>::queueClose();
template void PeerOver<Socket>::write();
template void PeerOver<Socket>::writeSoon();
template PeerOver<Socket>::Cork::~Cork();
template bool PeerOver<Socket>::batch();
template bool PeerOver<Socket>::sentAtOnce();
template void PeerOver<Socket>::takeSent();
template void PeerOver<Socket>::wrote(const error_code&);
template void PeerOver<Socket>::unqueue(size_t);
template void PeerOver<Socket>::end(std::string);
template void PeerOver<Socket>::abort(std::string);
template void PeerOver<Socket>::armCloseTimer();
template void PeerOver<Socket>::drop();
template void PeerOver<Socket>::linger();
template void PeerOver<Socket>::discard();
template void PeerOver<Socket>::lingerWait();
template void PeerOver<Socket>::shutDown();
template void PeerOver<Socket>::stopLingering();
template void PeerOver<Socket>::gone(std::string, bool);
template void PeerOver<TLSSocket>::send(Message, bool);
template void PeerOver<TLSSocket>::sendPiece(Outgoing);
template void PeerOver<TLSSocket>::dropQueued();
template void PeerOver<TLSSocket>::queueClose();
template void PeerOver<TLSSocket>::write();
template void PeerOver<TLSSocket>::writeSoon();
template PeerOver<TLSSocket>::Cork::~Cork();
template bool PeerOver<TLSSocket>::batch();
template bool PeerOver<TLSSocket>::sentAtOnce();
template void PeerOver<TLSSocket>::takeSent();
template void PeerOver<TLSSocket>::wrote(const error_code&);
template void PeerOver<TLSSocket>::unqueue(size_t);
template void PeerOver<TLSSocket>::end(std::string);
template void PeerOver<TLSSocket>::abort(std::string);
template void PeerOver<TLSSocket>::armCloseTimer();
template void PeerOver<TLSSocket>::drop();
template void PeerOver<TLSSocket>::linger();
template void PeerOver<TLSSocket>::discard();
template void PeerOver<TLSSocket>::lingerWait();
template void PeerOver<TLSSocket>::shutDown();
template void PeerOver<TLSSocket>::stopLingering();
template void PeerOver<TLSSocket>::gone(std::string, bool);

} // namespace welmo::relay::detail
