// The session's reading: frames parsed as they come, messages handed on, pings answered, and a
// silent peer found out.

#include "RemoteCore/WebSocketSession.hpp"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>

namespace welmo::websocketsession {

template <class Stream> void SessionOver<Stream>::watchIdle() {
    // A zero or negative idle time turns the watch off.
    if (idleTime.count() <= 0) {
        return;
    }
    if (!idleTimer) {
        idleTimer.emplace(queue);
    }
    // Each half of the idle time is one check. If something was heard, the watch resets; on the
    // first silent half it sends a ping; on a second silent half it ends. With 60 s and silence
    // from t=0, a ping goes at 30 s and the end comes at 60 s unless the pong or anything else
    // arrives.
    idleTimer->expires_after(idleTime / 2);
    idleTimer->async_wait([weak = weak_from_this()](const error_code& ec) {
        auto base = weak.lock();
        if (ec || !base || base->done) {
            return;
        }
        auto* me = static_cast<SessionOver*>(base.get());
        if (me->heard) {
            me->heard = false;
            me->idlePinged = false;
        } else if (!me->idlePinged) {
            me->idlePinged = true;
            me->sendPing();
        } else {
            me->finish("the peer went silent");
            return;
        }
        me->watchIdle();
    });
}

template <class Stream> void SessionOver<Stream>::read() {
    if (reading || !readable()) {
        return;
    }
    // A session past `done` still reads, with messages discarded, so the peer's answering close
    // can be heard.
    if (done) {
        reader.discardMessages();
    }
    std::array<asio::mutable_buffer, 2> into;
    size_t rest = 0;
    // Direct reading is tried only when the read buffer holds nothing unparsed, since those bytes
    // come before the payload. It also needs at least directRead bytes of room, so short payloads
    // still pass through the buffer.
    uint8_t* directAt = readAt == readEnd ? reader.directInto(rest) : nullptr;
    bool direct = directAt && rest >= directRead;
    if (direct) {
        // A long payload with nothing before it: straight into its message, and what follows it
        // (the next headers) into the read buffer in the same read.
        into[0] = asio::buffer(directAt, rest);
        into[1] = asio::buffer(readBuffer.get(), readRoom);
        readAt = readEnd = 0;
    } else {
        if (readAt == readEnd) {
            readAt = readEnd = 0;
        } else if (readAt > 0) {
            // Unparsed bytes, such as half a header, move to the front so the read fills the room
            // behind them.
            std::memmove(readBuffer.get(), readBuffer.get() + readAt, readEnd - readAt);
            readEnd -= readAt;
            readAt = 0;
        }
        into[0] = asio::buffer(readBuffer.get() + readEnd, readRoom - readEnd);
    }
    reading = true;
    auto handler =
        asio::bind_executor(queue, [weak = weak_from_this(), direct](const error_code& ec, size_t got) {
            auto base = weak.lock();
            if (!base) {
                return;
            }
            auto* me = static_cast<SessionOver*>(base.get());
            me->reading = false;
            me->received(ec, got, direct);
        });
    if (direct) {
        // A read on the two-buffer sequence fills the payload first and spills into the read
        // buffer only past it.
        stream.async_read_some(into, std::move(handler));
    } else {
        stream.async_read_some(into[0], std::move(handler));
    }
}

template <class Stream> void SessionOver<Stream>::received(const error_code& ec, size_t got, bool direct) {
    // Once the session can no longer read, a late completion is ignored.
    if (!readable()) {
        return;
    }
    if (ec) {
        // After our close, any error just drops the connection. Before it, eof or a truncated TLS
        // stream reads as an end without a close.
        if (done) {
            drop();
        } else if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) {
            finish("the connection ended without a close");
        } else {
            finish(ec.message());
        }
        return;
    }
    heard = true;
    if (direct) {
        size_t used = 0;
        auto e = reader.directRead(got, used);
        // directRead says how much of `got` was payload. The rest landed at the start of the read
        // buffer: with 4096 bytes of room and 4100 got, 4 bytes of the next header sit there.
        readEnd = got - used;
        handle(e);
    } else {
        readEnd += got;
    }
    if (readable()) {
        parse();
    }
    if (readable()) {
        read();
    }
}

template <class Stream> void SessionOver<Stream>::parse() {
    while (readable() && readAt < readEnd) {
        if (done) {
            reader.discardMessages();
        }
        size_t used = 0;
        auto e = reader.read(readBuffer.get() + readAt, readEnd - readAt, used);
        readAt += used;
        // `none` means the reader took every byte without an event, so parsing waits for more.
        if (e.kind == FrameReader::Event::Kind::none) {
            return;
        }
        handle(e);
    }
}

template <class Stream> void SessionOver<Stream>::handle(const FrameReader::Event& e) {
    using Kind = FrameReader::Event::Kind;
    switch (e.kind) {
    case Kind::none:
    case Kind::frame:
    case Kind::frameEnd:
        // The pipe gathers every message whole.
        return;
    case Kind::fault:
        fail(e.code, e.reason);
        return;
    case Kind::close:
        peerClosed(e.code, e.payload);
        return;
    case Kind::ping:
        if (!done) {
            // The pong carries the ping's own payload; after `done` pings go unanswered while the
            // close is under way.
            queueControl(pongFrame, reinterpret_cast<const uint8_t*>(e.payload.data()), e.payload.size());
        }
        return;
    case Kind::pong:
        if (!done) {
            pong();
        }
        return;
    case Kind::message:
        if (!done) {
            delivered(e.size);
        }
        return;
    }
}

// Serves the reader's Room. A new message takes a spare piece when body is empty. Growth reserves
// at least double the capacity, capped at maxMessage, and resize keeps the first `have` bytes the
// reader needs carried over.
template <class Stream> uint8_t* SessionOver<Stream>::room(size_t have, size_t size) {
    if (have == 0 && body.empty() && !spare.empty()) {
        body = std::move(spare.back());
        spare.pop_back();
    }
    if (body.size() < size) {
        if (body.capacity() < size) {
            body.reserve(std::min(std::max(size, 2 * body.capacity()), MessagePipe::maxMessage));
        }
        body.resize(size);
    }
    return body.data();
}

template <class Stream> void SessionOver<Stream>::delivered(size_t size) {
    Bytes bytes;
    // A 100-byte message in a 1000-byte body is copied out, since 400 < 1000. A 300-byte one takes
    // the body itself, cut to 300.
    if (size * 4 < body.size()) {
        // A small message gets storage of its own size; the large one stays for the next, so a
        // flood of small messages never holds large storage each.
        bytes.assign(body.begin(), body.begin() + std::ptrdiff_t(size));
    } else {
        bytes = std::exchange(body, {});
        bytes.resize(size);
    }
    message(std::move(bytes));
}

template <class Stream> void SessionOver<Stream>::peerClosed(uint16_t code, std::string_view text) {
    if (done) {
        // The answer to our close: nothing more to hear.
        drop();
        return;
    }
    std::optional<std::string> reason;
    // The code and text are kept for the close sent back. An empty text reports nothing rather
    // than an empty reason.
    closeCode = code;
    closeReason = std::string(text);
    if (!text.empty()) {
        reason = std::string(text);
    }
    dropQueued();
    report(reason);
    // Our close answers theirs, and then the connection ends.
    sendClose(false);
}

// The session over a plain and over a TLS stream.
template void SessionOver<beast::tcp_stream>::watchIdle();
template void SessionOver<beast::tcp_stream>::read();
template void SessionOver<beast::tcp_stream>::received(const error_code& ec, size_t got, bool direct);
template void SessionOver<beast::tcp_stream>::parse();
template void SessionOver<beast::tcp_stream>::handle(const FrameReader::Event& e);
template uint8_t* SessionOver<beast::tcp_stream>::room(size_t have, size_t size);
template void SessionOver<beast::tcp_stream>::delivered(size_t size);
template void SessionOver<beast::tcp_stream>::peerClosed(uint16_t code, std::string_view text);
template void SessionOver<beast::ssl_stream<beast::tcp_stream>>::watchIdle();
template void SessionOver<beast::ssl_stream<beast::tcp_stream>>::read();
template void SessionOver<beast::ssl_stream<beast::tcp_stream>>::received(const error_code& ec, size_t got,
                                                                          bool direct);
template void SessionOver<beast::ssl_stream<beast::tcp_stream>>::parse();
template void SessionOver<beast::ssl_stream<beast::tcp_stream>>::handle(const FrameReader::Event& e);
template uint8_t* SessionOver<beast::ssl_stream<beast::tcp_stream>>::room(size_t have, size_t size);
template void SessionOver<beast::ssl_stream<beast::tcp_stream>>::delivered(size_t size);
template void SessionOver<beast::ssl_stream<beast::tcp_stream>>::peerClosed(uint16_t code,
                                                                            std::string_view text);

} // namespace welmo::websocketsession
