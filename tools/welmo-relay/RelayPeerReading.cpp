// Reading a relay socket: frames in, messages handed on, holding back while its source or its
// partner holds too much.
#include "tools/welmo-relay/RelayPeer.hpp"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <type_traits>

namespace welmo::relay::detail {

namespace {

constexpr size_t maxMessage = 1'048'576;
// How much a message's storage grows by at most at once.
constexpr size_t growthStep = 256 * 1024;
// How long a socket may send nothing at all before it is dropped.
constexpr std::chrono::milliseconds idleTime{300'000};
// What the system may hold unsent toward a peer. Left to itself its send buffer grows to megabytes
// that a peer which never reads pins there, outside every bound here; and once the system runs short
// of socket memory, a socket holding that much is refused even what its peer sends, so the relay
// seems to stop reading it. Beyond this the rest waits here, where the bounds count it (of the
// answers to pings, only the newest waits).
constexpr int mostUnsent = 128 * 1024;

} // namespace

template <class Stream>
PeerOver<Stream>::PeerOver(Stream&& s, std::string from, std::shared_ptr<Holdings> held,
                           std::shared_ptr<StoragePool> pool, std::shared_ptr<Counters> counters,
                           std::chrono::milliseconds closingTime, size_t maxQueued)
    : stream(std::move(s)),
      reader(true, maxMessage, [this](size_t have, size_t size) { return room(have, size); }),
      pool(std::move(pool)), counters(std::move(counters)), closeTimer(stream.get_executor()),
      idleTimer(stream.get_executor()), closingTime(closingTime), drainedAt(maxQueued / 2) {
    source = std::move(from);
    holdings = std::move(held);
    number = holdings->opened(source);
    int unsent = mostUnsent;
    ::setsockopt(lowest().socket().native_handle(), IPPROTO_TCP, TCP_NOTSENT_LOWAT, &unsent, sizeof unsent);
    if constexpr (std::is_same_v<Stream, Socket>) {
        // A write the socket cannot take at once comes back at once, for the loop to finish.
        error_code ignored;
        lowest().socket().non_blocking(true, ignored);
    }
}

// Counts what `body` holds now to the source.
template <class Stream> void PeerOver<Stream>::chargeBody() {
    size_t now = body.data ? body.capacity : 0;
    if (now > bodyCharged) {
        holdings->add(source, now - bodyCharged);
    } else {
        holdings->remove(source, bodyCharged - now);
    }
    bodyCharged = now;
}

// Whether reading waits: for the source's holdings, or for the partner to take what is queued.
template <class Stream> bool PeerOver<Stream>::waitToRead() {
    if (awaitingClose) {
        return false;
    }
    if (bool quiet = idle(); holdings->over(source, quiet)) {
        held = self();
        ++counters->holds;
        auto wake = [weak = std::weak_ptr<PeerOver>(self())] {
            if (auto me = weak.lock()) {
                me->resume();
            }
        };
        if (quiet && holdings->makeRoom(source)) {
            // Looks again once what the ended socket held has come free.
            asio::post(stream.get_executor(), std::move(wake));
        } else {
            holdings->wait(source, std::move(wake), quiet);
        }
        return true;
    }
    if (holdReading && holdReading()) {
        held = self();
        return true;
    }
    return false;
}

// A socket that sends nothing at all for the idle time ends.
template <class Stream> void PeerOver<Stream>::watchIdle() {
    idleTimer.expires_after(idleTime / 2);
    idleTimer.async_wait([weak = std::weak_ptr<PeerOver>(self())](const error_code& ec) {
        auto me = weak.lock();
        if (ec || !me || me->ended) {
            return;
        }
        if (std::exchange(me->heard, false)) {
            me->silentTicks = 0;
        } else if (++me->silentTicks >= 2) {
            me->drop();
            return;
        }
        me->watchIdle();
    });
}

template <class Stream> void PeerOver<Stream>::start() {
    holdings->endable(
        source, number,
        [weak = std::weak_ptr<PeerOver>(self())](Holdings::Why why) {
            auto me = weak.lock();
            if (me && me->lingering) {
                // Ended, but kept while its peer sends on: it still counts, so it gives way at once.
                me->stopLingering();
                return true;
            }
            if (!me || me->ended || me->closing) {
                return false;
            }
            if (me->endedFor) {
                me->endedFor(why == Holdings::Why::stuckLongest
                                 ? "relay full, and its pair has made no progress for longest"
                             : why == Holdings::Why::mostHeld
                                 ? "relay full, and its address holds the most"
                                 : "relay full, and its address holds the most sockets");
            }
            me->abort("relay full");
            return true;
        },
        [weak = std::weak_ptr<PeerOver>(self())]() -> std::optional<std::chrono::steady_clock::time_point> {
            auto me = weak.lock();
            if (!me || me->idle()) {
                return std::nullopt;
            }
            return me->progressAt;
        });
    watchIdle();
    read();
}

template <class Stream> void PeerOver<Stream>::read() {
    if (ended || broken || reading || (held && !awaitingClose) || waitToRead()) {
        return;
    }
    // What this read may bring in is taken from what the source may still hold before the read, not
    // after it: otherwise every socket of a source, and every source of the whole, could each go one
    // piece past its bound. Half of it is kept back for a copy of what comes (a small message gets
    // storage of its own) and for the headers and short payloads the head room takes.
    size_t budget = awaitingClose ? SIZE_MAX : holdings->room(source, idle());
    size_t headWant = std::min(head.size() - headEnd, budget / 4);
    if (!awaitingClose) {
        reserved = 2 * headWant;
        holdings->add(source, reserved);
        budget -= reserved;
    }
    std::array<asio::mutable_buffer, 2> into;
    size_t rest = 0;
    size_t most = std::min(reader.inPassedFrame() ? passRoom : pieceRoom, budget / 2);
    // The turn is asked before the storage: growing a message's storage copies what it holds, and
    // thousands of sockets woken together would each do so in one turn, whether they read or not.
    size_t left = headAt == headEnd ? std::min(reader.directLeft(), most) : 0;
    // What is read only to wait for the peer's close counts whatever its size.
    if ((left > 0 || awaitingClose) && !holdings->takeTurn(left > 0 ? left : head.size(), awaitingClose)) {
        // This turn has copied in its share: the read waits for the next, behind the others.
        holdings->remove(source, std::exchange(reserved, 0));
        held = self();
        holdings->nextTurn([weak = std::weak_ptr<PeerOver>(self())] {
            if (auto me = weak.lock()) {
                me->resume();
            }
        });
        return;
    }
    uint8_t* direct = left > 0 ? reader.directInto(rest, most) : nullptr;
    if (direct) {
        // The rest of a payload straight into its message; what follows into the head room.
        into[0] = asio::buffer(direct, rest);
        into[1] = asio::buffer(head.data(), std::min(head.size(), headWant));
        headAt = headEnd = 0;
    } else {
        if (headAt == headEnd) {
            headAt = headEnd = 0;
        } else if (headAt > 0) {
            std::memmove(head.data(), head.data() + headAt, headEnd - headAt);
            headEnd -= headAt;
            headAt = 0;
        }
        into[0] = asio::buffer(head.data() + headEnd, std::min(head.size() - headEnd, headWant));
    }
    reading = true;
    auto handler = [me = self(), direct = direct != nullptr](const error_code& ec, size_t got) {
        me->received(ec, got, direct);
    };
    if (direct) {
        stream.async_read_some(into, handler);
    } else {
        stream.async_read_some(into[0], handler);
    }
}

template <class Stream> void PeerOver<Stream>::received(const error_code& ec, size_t got, bool direct) {
    reading = false;
    ++counters->reads;
    // What came is counted as it is kept, from here on, within what was set aside for it.
    holdings->remove(source, std::exchange(reserved, 0));
    if (ended) {
        // The read under way when the socket ended: its storage is free now.
        pool->give(std::exchange(body, {}));
        chargeBody();
        if (lingering) {
            discard();
        }
        return;
    }
    if (ec) {
        gone("", !peerReason);
        return;
    }
    heard = true;
    {
        Cork cork;
        if (direct) {
            size_t used = 0;
            auto e = reader.directRead(got, used);
            headEnd = got - used;
            handle(e);
        } else {
            headEnd += got;
        }
        parse();
        if (!ended && !broken && reader.inPassedFrame() && reader.passedHave() > 0) {
            // What came of a frame goes on now, not once the frame is whole.
            passOn(false);
        }
    }
    read();
}

// Takes in every whole header and payload byte in the head room.
template <class Stream> void PeerOver<Stream>::parse() {
    while (!ended && !broken && (!held || awaitingClose) && headAt < headEnd) {
        size_t used = 0;
        auto e = reader.read(head.data() + headAt, headEnd - headAt, used);
        headAt += used;
        if (e.kind == websocketframes::FrameReader::Event::Kind::none) {
            return;
        }
        handle(e);
    }
}

template <class Stream> void PeerOver<Stream>::handle(const websocketframes::FrameReader::Event& e) {
    using Kind = websocketframes::FrameReader::Event::Kind;
    switch (e.kind) {
    case Kind::none:
    case Kind::pong:
        return;
    case Kind::fault:
        fault(e.code, e.reason);
        return;
    case Kind::close:
        closed(e.code, std::string(e.payload));
        return;
    case Kind::ping:
        pinged(e.payload);
        return;
    case Kind::message:
        message(e.text, e.size);
        return;
    case Kind::frame:
        frameBegins(e.opcode, e.last, e.size);
        return;
    case Kind::frameEnd:
        passOn(true);
        return;
    }
}

// Storage for the message up to `size` bytes: an idle socket's is small, one that has just passed
// on a large message gets a piece's worth; beyond it the room doubles, up to the largest message.
template <class Stream> uint8_t* PeerOver<Stream>::room(size_t have, size_t size) {
    // Room beyond what is asked for only while the source may hold it.
    size_t spare = size + holdings->room(source) / 2;
    if (have == 0 && (!body.data || (lastSize > smallRoom && body.capacity < pieceRoom))) {
        body = lastSize > smallRoom
                   ? pool->take(std::max(size, std::min(std::clamp(size, pieceRoom, passRoom), spare)))
                   : StoragePool::Block{std::unique_ptr<char[]>(new char[smallRoom]), smallRoom};
    }
    if (body.capacity < size) {
        // Doubling, by a step of at most a few pieces: what a socket holds follows what it sent.
        size_t step = std::min(2 * body.capacity, body.capacity + growthStep);
        auto larger = pool->take(std::min(std::max(size, std::min(step, spare)), maxMessage));
        std::memcpy(larger.data.get(), body.data.get(), have);
        pool->give(std::exchange(body, std::move(larger)));
    }
    chargeBody();
    return reinterpret_cast<uint8_t*>(body.data.get());
}

template <class Stream> void PeerOver<Stream>::pinged(std::string_view payload) {
    if (closing || awaitingClose) {
        return;
    }
    std::array<uint8_t, 2 + 125> pong;
    size_t n = websocketframes::frameHeader(pong.data(), websocketframes::pongFrame, payload.size());
    std::memcpy(pong.data() + n, payload.data(), payload.size());
    if (pongs.size() > batchedPongs) {
        // A peer that pings without reading would pile up answers: only the newest ping not yet
        // answered gets one.
        pongs.back() = pong;
        pongSizes.back() = n + payload.size();
    } else {
        pongs.push_back(pong);
        pongSizes.push_back(n + payload.size());
    }
    if (!writing) {
        writeSoon();
    }
}

template <class Stream> Message PeerOver<Stream>::taken(size_t size) {
    Message data;
    if (size * 4 < body.capacity || body.capacity < pieceRoom) {
        // A small message gets storage of its own size, so that a queue of small messages never
        // holds large storage each; the storage read into stays for the next.
        StoragePool::Block own{std::unique_ptr<char[]>(new char[std::max<size_t>(size, 1)]), size};
        std::memcpy(own.data.get(), body.data.get(), size);
        data = std::make_shared<const Chunk>(std::move(own), size, std::weak_ptr<StoragePool>());
        if (body.capacity > pieceRoom) {
            pool->give(std::move(body));
            body = {};
        }
    } else {
        data = std::make_shared<const Chunk>(std::move(body), size, pool);
        body = {};
    }
    chargeBody();
    return data;
}

template <class Stream> void PeerOver<Stream>::message(bool text, size_t size) {
    lastSize = size;
    auto data = taken(size);
    if (onMessage) {
        onMessage(std::move(data), !text);
    }
    holdIfFull();
}

template <class Stream> void PeerOver<Stream>::holdIfFull() {
    if (!ended && !held && holdReading && holdReading()) {
        // No read under way keeps the socket alive meanwhile: it keeps itself.
        held = self();
        ++counters->holds;
    }
}

template <class Stream> void PeerOver<Stream>::frameBegins(uint8_t opcode, bool last, size_t size) {
    lastSize = size;
    passing = {};
    passing.headSize = uint8_t(websocketframes::frameHeader(passing.head.data(), opcode, size));
    if (!last) {
        passing.head[0] &= 0x7f;
    }
    passing.ends = size == 0;
    if (size == 0) {
        auto piece = std::exchange(passing, {});
        if (onPiece) {
            onPiece(std::move(piece));
        }
        holdIfFull();
    }
}

template <class Stream> void PeerOver<Stream>::passOn(bool ends) {
    size_t size = reader.takePassed();
    if (size == 0 && !ends) {
        return;
    }
    auto piece = std::exchange(passing, {});
    piece.ends = ends;
    if (size > 0) {
        piece.data = taken(size);
    }
    if (onPiece) {
        onPiece(std::move(piece));
    }
    holdIfFull();
}

template <class Stream> void PeerOver<Stream>::passPieces(std::function<void(Outgoing)> to) {
    onPiece = std::move(to);
    reader.passBinary();
}

// The peer's close frame: an answer to ours ends the socket; otherwise ours answers it, and the
// socket ends with the peer's reason once that is out.
template <class Stream> void PeerOver<Stream>::closed(uint16_t code, std::string reason) {
    if (!closeQueued) {
        closeCode = code;
    }
    if (awaitingClose || closeQueued) {
        gone(reason, false);
        return;
    }
    peerReason = reason;
    closing = true;
    closeReason = reason;
    dropQueued();
    armCloseTimer();
    queueClose();
}

// A broken frame: nothing more is read, and the socket fails once its close frame is out. A write
// under way (answers to pings the peer does not read, say) goes first, and the close frame after it:
// ending the socket in mid-write would drop the frame that says why, and closing it on what the peer
// still sends would reset the connection. The closing time bounds the wait on a peer that never reads.
template <class Stream> void PeerOver<Stream>::fault(uint16_t code, const char* why) {
    if (broken || ended) {
        return;
    }
    broken = true;
    held = self();
    if (endedFor) {
        endedFor(why);
    }
    if (closeSent) {
        asio::post(stream.get_executor(), [me = self()] { me->gone("", true); });
        return;
    }
    if (!closeQueued) {
        closing = true;
        closeCode = code;
        closeReason.clear();
        dropQueued();
        pongs.resize(batchedPongs);
        pongSizes.resize(batchedPongs);
        armCloseTimer();
        queueClose();
    }
}

template <class Stream> void PeerOver<Stream>::resume() {
    if (held && !ended && !broken) {
        auto keep = std::move(held);
        {
            Cork cork;
            parse();
        }
        read();
    }
}

// What the relay's sockets are: plain, and under TLS.
template struct PeerOver<Socket>;
template struct PeerOver<TLSSocket>;

} // namespace welmo::relay::detail
