// The session's writing: control frames first, then messages gathered into one write, each masked,
// and the close frame last.

#include "RemoteCore/WebSocketSession.hpp"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/write.hpp>

namespace welmo::websocketsession {

// Builds one whole control frame into a ControlOut: a header carrying the next masking key, the
// payload copied after it, then the payload masked in place, so the frame's bytes never change
// once queued.
template <class Stream>
void SessionOver<Stream>::queueControl(uint8_t op, const uint8_t* payload, size_t size) {
    ControlOut out;
    auto k = maskKeys.next();
    size_t n = frameHeader(out.bytes.data(), op, size, &k);
    if (size > 0) { // a ping carries no payload, and no pointer to one
        std::memcpy(out.bytes.data() + n, payload, size);
    }
    applyMask(out.bytes.data() + n, size, k);
    out.size = n + size;
    // A peer that pings without reading would pile up answers: only its newest ping not yet
    // being written gets one.
    bool replaced = false;
    if (op == pongFrame) {
        // While a write is in flight, its first batchedControls entries are referenced by the
        // buffers async_write holds, so overwriting one would change bytes mid-write; the search
        // therefore starts past them, and at 0 when nothing is being written.
        for (size_t i = writing ? batchedControls : 0; i < controls.size() && !replaced; ++i) {
            if ((controls[i].bytes[0] & 0x0f) == pongFrame) {
                controls[i] = out;
                replaced = true;
            }
        }
    }
    if (!replaced) {
        controls.push_back(out);
    }
    // Before the session is open the frame waits in `controls` and goes out with the first write.
    if (open && !writing && !dropped) {
        write();
    }
}

template <class Stream> void SessionOver<Stream>::sendPing() {
    if (!done) {
        queueControl(pingFrame, nullptr, 0);
    }
}

// The first batchedMessages entries are in the write in flight and already masked in place, so
// only those behind them are removed, from the back. With no write in flight the count is 0 and
// the whole outbox goes.
template <class Stream> void SessionOver<Stream>::dropQueued() {
    while (outbox.size() > batchedMessages) {
        outboxBytes -= outbox.back().size();
        outbox.pop_back();
    }
}

// The close frame is built once, into its own `closeOut` rather than `controls`, so it can only go
// after every message. A second call, or a call after the connection dropped, does nothing.
template <class Stream> void SessionOver<Stream>::sendClose(bool awaitAnswer) {
    if (closeQueued || dropped) {
        return;
    }
    closeQueued = true;
    closeAwaitsAnswer = awaitAnswer;
    uint8_t payload[125];
    size_t size = websocketframes::closePayload(payload, closeCode, closeReason);
    auto k = maskKeys.next();
    size_t n = frameHeader(closeOut.bytes.data(), closeFrame, size, &k);
    std::memcpy(closeOut.bytes.data() + n, payload, size);
    applyMask(closeOut.bytes.data() + n, size, k);
    closeOut.size = n + size;
    // Pending pings and pongs are discarded so nothing follows the close. batchedControls follows
    // the cleared deque, so `wrote` pops nothing.
    controls.clear();
    batchedControls = std::min(batchedControls, controls.size());
    if (!closeDeadline) {
        closeDeadline.emplace(queue);
    }
    closeDeadline->expires_after(closingTime);
    // After closingTime (5 s) the connection is dropped, whether or not our close went out or the
    // peer answered. The weak pointer keeps the timer from holding the session alive. `drop`
    // cancels this timer, so its handler then sees an error and does not drop a second time.
    closeDeadline->async_wait([weak = weak_from_this()](const error_code& ec) {
        if (auto me = weak.lock(); me && !ec) {
            me->drop();
        }
    });
    // With a write in flight, `wrote` starts the next write, which carries the close.
    if (!writing) {
        write();
    }
}

// Gathers one batch: every control frame, then up to 32 messages totalling at most batchBytes. The
// first message always goes, whatever its size. For example, with messages of 600 KB and 500 KB
// queued, 600 KB + 500 KB exceeds 1,048,576, so the batch holds one message. `heads` is fully
// sized in the first loop before any pointer into it is taken in the second, because a later
// emplace_back could reallocate it under `buffers`.
template <class Stream> void SessionOver<Stream>::write() {
    if (dropped || !open) {
        return;
    }
    heads.clear();
    buffers.clear();
    batchedControls = 0;
    batchedMessages = 0;
    batchedClose = false;
    for (auto& c : controls) {
        buffers.emplace_back(c.bytes.data(), c.size);
        ++batchedControls;
    }
    if (!done) {
        size_t bytes = 0;
        for (auto& m : outbox) {
            if (batchedMessages == batchMessages || (batchedMessages > 0 && bytes + m.size() > batchBytes)) {
                break;
            }
            heads.emplace_back();
            bytes += m.size();
            ++batchedMessages;
        }
        for (size_t i = 0; i < batchedMessages; ++i) {
            auto& m = outbox[i];
            auto k = maskKeys.next();
            size_t n = frameHeader(heads[i].data(), binaryFrame, m.size(), &k);
            // Masking happens in place in the outbox, so a message must stay untouched until
            // `wrote` removes it.
            applyMask(m.data(), m.size(), k);
            buffers.emplace_back(heads[i].data(), n);
            if (!m.empty()) {
                buffers.emplace_back(m.data(), m.size());
            }
        }
    }
    // The close joins the batch only when every queued message is in it too, so it is the last
    // frame on the wire.
    if (closeQueued && !closeSent && outbox.size() == batchedMessages) {
        buffers.emplace_back(closeOut.bytes.data(), closeOut.size);
        batchedClose = true;
    }
    // With nothing to send, `writing` stays false and the next queueing call starts a write.
    if (buffers.empty()) {
        return;
    }
    writing = true;
    asio::async_write(stream, buffers,
                      asio::bind_executor(queue, [weak = weak_from_this()](const error_code& ec, size_t) {
                          auto base = weak.lock();
                          if (!base) {
                              return;
                          }
                          static_cast<SessionOver*>(base.get())->wrote(ec);
                      }));
}

// A failed write ends the session without a close frame. Otherwise the frames of the batch are
// removed, and small message buffers (at most 24, each of at most 64 KiB capacity) are kept in
// sentSpare for reuse.
template <class Stream> void SessionOver<Stream>::wrote(const error_code& ec) {
    writing = false;
    if (dropped) {
        return;
    }
    if (ec) {
        finish("send: " + ec.message());
        return;
    }
    for (size_t i = 0; i < batchedControls && !controls.empty(); ++i) {
        controls.pop_front();
    }
    for (size_t i = 0; i < batchedMessages; ++i) {
        auto& sentBody = outbox.front();
        outboxBytes -= sentBody.size();
        if (sentSpare.size() < 24 && sentBody.capacity() <= 64 * 1024) {
            sentSpare.push_back(std::move(sentBody));
        }
        outbox.pop_front();
    }
    bool hadMessages = batchedMessages > 0;
    batchedControls = batchedMessages = 0;
    if (batchedClose) {
        batchedClose = false;
        closeSent = true;
        // After our close has gone out, reading goes on for the peer's close only when that was
        // asked for and reading is still possible; closeDeadline bounds the wait.
        if (closeAwaitsAnswer && readable()) {
            awaitingClose = true;
            read();
        } else {
            drop();
        }
        return;
    }
    if (!outbox.empty() || !controls.empty() || (closeQueued && !closeSent)) {
        write();
    }
    // `sent` runs after the next write has been started, so messages it queues join a later batch.
    if (hadMessages && !done) {
        sent();
    }
}

// Runs at most once. It marks the session done, cancels the resolver, and shuts down and closes
// the socket, ignoring errors. It also cancels the idle and close timers, whose handlers then get
// an error code.
template <class Stream> void SessionOver<Stream>::drop() {
    if (dropped) {
        return;
    }
    dropped = true;
    done = true;
    error_code ignored;
    resolver.cancel();
    lowest().socket().shutdown(tcp::socket::shutdown_both, ignored);
    lowest().socket().close(ignored);
    for (auto* timer : {&idleTimer, &closeDeadline}) {
        if (*timer) {
            (*timer)->cancel();
        }
    }
}

// The session over a plain and over a TLS stream.
template void SessionOver<beast::tcp_stream>::queueControl(uint8_t op, const uint8_t* payload, size_t size);
template void SessionOver<beast::tcp_stream>::sendPing();
template void SessionOver<beast::tcp_stream>::dropQueued();
template void SessionOver<beast::tcp_stream>::sendClose(bool awaitAnswer);
template void SessionOver<beast::tcp_stream>::write();
template void SessionOver<beast::tcp_stream>::wrote(const error_code& ec);
template void SessionOver<beast::tcp_stream>::drop();
template void SessionOver<beast::ssl_stream<beast::tcp_stream>>::queueControl(uint8_t op,
                                                                              const uint8_t* payload,
                                                                              size_t size);
template void SessionOver<beast::ssl_stream<beast::tcp_stream>>::sendPing();
template void SessionOver<beast::ssl_stream<beast::tcp_stream>>::dropQueued();
template void SessionOver<beast::ssl_stream<beast::tcp_stream>>::sendClose(bool awaitAnswer);
template void SessionOver<beast::ssl_stream<beast::tcp_stream>>::write();
template void SessionOver<beast::ssl_stream<beast::tcp_stream>>::wrote(const error_code& ec);
template void SessionOver<beast::ssl_stream<beast::tcp_stream>>::drop();

} // namespace welmo::websocketsession
