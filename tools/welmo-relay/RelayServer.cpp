#include "tools/welmo-relay/RelayServer.hpp"

#include "RemoteCore/Secret.hpp"
#include "RemoteCore/WebSocketFrameReader.hpp"
#include "RemoteCore/WebSocketFrames.hpp"
#include "RemoteCore/WelmoRelayURL.hpp"
#include "core/common/Base64.hpp"
#include "core/common/Json.hpp"
#include "core/common/PathText.hpp"
#include "core/common/Url.hpp"
#include "tools/welmo-relay/Allowances.hpp"
#include "tools/welmo-relay/Bindings.hpp"
#include "tools/welmo-relay/Holdings.hpp"
#include "tools/welmo-relay/Sources.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cstring>
#include <deque>
#include <iostream>
#include <list>
#include <malloc.h>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

namespace welmo::relay {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace http = beast::http;
using boost::system::error_code;
using tcp = asio::ip::tcp;
using Steady = std::chrono::steady_clock;

namespace {

constexpr std::string_view apiRoot = "/api/welmo-relay/v1/";
constexpr size_t maxMessage = 1'048'576;
// Announcements a listen socket has not taken: hundreds, far more than a Mac that reads leaves.
constexpr size_t maxAnnouncementsQueued = 64 * 1024;
// How long a new socket may take to send its request before its source's share counts against it.
constexpr auto burstGrace = std::chrono::seconds(1);
// What an idle socket reads into: a socket that waits costs little.
constexpr size_t smallRoom = 4096;
// What a socket that has just passed on a large message reads the next into: a piece's worth, so that
// pieces go through in one read each.
constexpr size_t pieceRoom = 64 * 1024;
// How much a message's storage grows by at most at once.
constexpr size_t growthStep = 256 * 1024;
// Once what the relay holds has fallen below this after rising above it, the freed memory goes back
// to the system.
constexpr size_t trimMark = 16 * 1'048'576;

// How long a socket may send nothing at all before it is dropped.
constexpr std::chrono::milliseconds idleTime{300'000};

using Socket = beast::tcp_stream;
using TLSSocket = beast::ssl_stream<Socket>;

// Once its close frame is out the relay has nothing more to hear: its sockets close at once, TLS
// close_notify and all, so that a peer that never answers holds neither it nor its partner.
void closeAtOnce(Socket& s) {
    error_code ignored;
    s.socket().shutdown(tcp::socket::shutdown_send, ignored);
    s.socket().close(ignored);
}

// Storage messages are read into and written from; kept for the next messages rather than given
// back, within a bound, so that a message is neither copied out of a read buffer nor allocated anew.
class StoragePool {
  public:
    struct Block {
        std::unique_ptr<char[]> data;
        size_t capacity = 0;
    };

    // At least `size` bytes; what they hold is left as it was. The closest fit is taken; storage
    // far larger than asked for stays for a message that needs it.
    Block take(size_t size) {
        auto best = kept_.end();
        for (auto it = kept_.begin(); it != kept_.end(); ++it) {
            if (it->capacity >= size && (best == kept_.end() || it->capacity < best->capacity)) {
                best = it;
            }
        }
        if (best == kept_.end() || best->capacity / 4 > size) {
            return {std::unique_ptr<char[]>(new char[size]), size};
        }
        Block b = std::move(*best);
        kept_.erase(best);
        keptBytes_ -= b.capacity;
        return b;
    }

    void give(Block block) {
        if (!block.data || block.capacity < pieceRoom || keptBytes_ + block.capacity > maxKeptBytes ||
            kept_.size() >= maxKept) {
            return;
        }
        keptBytes_ += block.capacity;
        kept_.push_back(std::move(block));
    }

    size_t keptBytes() const { return keptBytes_; }

  private:
    // Enough for the pieces in flight through a few busy pairs; beyond it storage goes back.
    static constexpr size_t maxKeptBytes = 8 * 1'048'576;
    static constexpr size_t maxKept = 64;
    std::vector<Block> kept_;
    size_t keptBytes_ = 0;
};

// One whole message. Its storage goes back to the pool once the last holder lets it go (on the
// relay's thread, where every message lives).
struct Chunk {
    StoragePool::Block block;
    size_t size = 0;
    std::weak_ptr<StoragePool> pool;

    Chunk() = default;
    Chunk(StoragePool::Block b, size_t size, std::weak_ptr<StoragePool> pool)
        : block(std::move(b)), size(size), pool(std::move(pool)) {}
    Chunk(const Chunk&) = delete;
    Chunk& operator=(const Chunk&) = delete;
    ~Chunk() {
        if (auto p = pool.lock()) {
            p->give(std::move(block));
        }
    }
    const char* data() const { return block.data.get(); }
    std::string_view view() const { return {data(), size}; }
};

using Message = std::shared_ptr<const Chunk>;

Message messageOf(std::string_view text) {
    StoragePool::Block b{std::unique_ptr<char[]>(new char[text.size()]), text.size()};
    std::memcpy(b.data.get(), text.data(), text.size());
    return std::make_shared<const Chunk>(std::move(b), text.size(), std::weak_ptr<StoragePool>());
}

// What every socket adds to, for the figures.
struct Counters {
    size_t queued = 0;
    size_t mostQueued = 0;
    size_t holds = 0;
    size_t pairs = 0;
};

// One upgraded socket, plain or TLS: whole messages out in order, each received one handed on.
struct Peer : std::enable_shared_from_this<Peer> {
    // Each whole message received, in order.
    std::function<void(Message, bool binary)> onMessage;
    // Once, when the socket has ended: its close reason, and whether it failed (a broken frame,
    // a reset, a timeout) rather than closed.
    std::function<void(std::string reason, bool failed)> onClose;
    // Asked after each message: true holds the next read back until `resume`.
    std::function<bool()> holdReading;
    // Called when what is queued toward this socket has fallen to half the bound.
    std::function<void()> onDrained;
    // Once, when the socket has ended, whatever the stage it was in.
    std::function<void()> released;
    bool ended = false;
    size_t queued = 0;
    std::string source;
    std::shared_ptr<Holdings> holdings;

    virtual ~Peer() = default;
    virtual void send(Message data, bool binary) = 0;
    // Closes with `reason` once what is queued has gone out, within the closing time.
    virtual void end(std::string reason) = 0;
    // Closes now; what is queued is dropped.
    virtual void abort(std::string reason) = 0;
    virtual void resume() = 0;
};

template <class Stream> struct PeerOver final : Peer {
    Stream stream;
    // What a read brings beyond a payload read straight into its message: headers and short
    // payloads, taken by the frame reader.
    std::array<uint8_t, smallRoom> head;
    size_t headAt = 0;
    size_t headEnd = 0;
    websocketframes::FrameReader reader;
    // The message being read, handed on as it is once whole.
    StoragePool::Block body;
    size_t lastSize = 0;
    std::shared_ptr<StoragePool> pool;
    std::deque<std::pair<Message, bool>> outbox;
    std::shared_ptr<Counters> counters;
    asio::steady_timer closeTimer;
    asio::steady_timer idleTimer;
    std::chrono::milliseconds closingTime;
    size_t drainedAt;
    bool reading = false;
    std::shared_ptr<PeerOver> held;
    bool writing = false;
    bool closing = false;
    std::string closeReason;
    uint16_t closeCode = 1000;
    // What of `body` is counted to the source.
    size_t bodyCharged = 0;
    // Ended: reported once.
    bool reported = false;
    // Our close frame is out; what comes now is only waited through for the peer's.
    bool awaitingClose = false;
    bool closeQueued = false;
    bool closeSent = false;
    // The peer closed: its reason, handed on once our answer is out.
    std::optional<std::string> peerReason;
    bool heard = true;
    int silentTicks = 0;
    // What goes out next: pongs, then messages, then our close frame.
    std::deque<std::array<uint8_t, 2 + 125>> pongs;
    std::deque<size_t> pongSizes;
    size_t batchedPongs = 0;
    size_t batchedMessages = 0;
    bool batchedClose = false;
    std::vector<std::array<uint8_t, 14>> heads;
    std::vector<asio::const_buffer> buffers;
    std::array<uint8_t, 2 + 125> closeOut{};
    size_t closeOutSize = 0;

    PeerOver(Stream&& s, std::string from, std::shared_ptr<Holdings> held, std::shared_ptr<StoragePool> pool,
             std::shared_ptr<Counters> counters, std::chrono::milliseconds closingTime, size_t maxQueued)
        : stream(std::move(s)),
          reader(true, maxMessage, [this](size_t have, size_t size) { return room(have, size); }),
          pool(std::move(pool)), counters(std::move(counters)), closeTimer(stream.get_executor()),
          idleTimer(stream.get_executor()), closingTime(closingTime), drainedAt(maxQueued / 2) {
        source = std::move(from);
        holdings = std::move(held);
        holdings->opened(source);
    }
    ~PeerOver() override { holdings->closed(source); }

    // Counts what `body` holds now to the source.
    void chargeBody() {
        size_t now = body.data ? body.capacity : 0;
        if (now > bodyCharged) {
            holdings->add(source, now - bodyCharged);
        } else {
            holdings->remove(source, bodyCharged - now);
        }
        bodyCharged = now;
    }

    // Whether reading waits: for the source's holdings, or for the partner to take what is queued.
    bool waitToRead() {
        if (awaitingClose) {
            return false;
        }
        if (holdings->over(source)) {
            held = self();
            ++counters->holds;
            holdings->wait(source, [weak = std::weak_ptr<PeerOver>(self())] {
                if (auto me = weak.lock()) {
                    me->resume();
                }
            });
            return true;
        }
        if (holdReading && holdReading()) {
            held = self();
            return true;
        }
        return false;
    }

    std::shared_ptr<PeerOver> self() { return std::static_pointer_cast<PeerOver>(shared_from_this()); }

    auto& lowest() { return beast::get_lowest_layer(stream); }

    // A socket that sends nothing at all for the idle time ends.
    void watchIdle() {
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

    void start() {
        watchIdle();
        read();
    }

    void read() {
        if (ended || reading || (held && !awaitingClose) || waitToRead()) {
            return;
        }
        std::array<asio::mutable_buffer, 2> into;
        size_t rest = 0;
        uint8_t* direct = headAt == headEnd ? reader.directInto(rest, pieceRoom) : nullptr;
        if (direct) {
            // The rest of a payload straight into its message; what follows into the head room.
            into[0] = asio::buffer(direct, rest);
            into[1] = asio::buffer(head.data(), head.size());
            headAt = headEnd = 0;
        } else {
            if (headAt == headEnd) {
                headAt = headEnd = 0;
            } else if (headAt > 0) {
                std::memmove(head.data(), head.data() + headAt, headEnd - headAt);
                headEnd -= headAt;
                headAt = 0;
            }
            into[0] = asio::buffer(head.data() + headEnd, head.size() - headEnd);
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

    void received(const error_code& ec, size_t got, bool direct) {
        reading = false;
        if (ended) {
            return;
        }
        if (ec) {
            gone("", !peerReason);
            return;
        }
        heard = true;
        if (direct) {
            size_t used = 0;
            auto e = reader.directRead(got, used);
            headEnd = got - used;
            handle(e);
        } else {
            headEnd += got;
        }
        parse();
        read();
    }

    // Takes in every whole header and payload byte in the head room.
    void parse() {
        while (!ended && (!held || awaitingClose) && headAt < headEnd) {
            size_t used = 0;
            auto e = reader.read(head.data() + headAt, headEnd - headAt, used);
            headAt += used;
            if (e.kind == websocketframes::FrameReader::Event::Kind::none) {
                return;
            }
            handle(e);
        }
    }

    void handle(const websocketframes::FrameReader::Event& e) {
        using Kind = websocketframes::FrameReader::Event::Kind;
        switch (e.kind) {
        case Kind::none:
        case Kind::pong:
            return;
        case Kind::fault:
            fault(e.code);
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
        }
    }

    // Storage for the message up to `size` bytes: an idle socket's is small, one that has just passed
    // on a large message gets a piece's worth; beyond it the room doubles, up to the largest message.
    uint8_t* room(size_t have, size_t size) {
        if (have == 0 && (!body.data || (lastSize > smallRoom && body.capacity < pieceRoom))) {
            body = lastSize > smallRoom
                       ? pool->take(pieceRoom)
                       : StoragePool::Block{std::unique_ptr<char[]>(new char[smallRoom]), smallRoom};
        }
        if (body.capacity < size) {
            // Doubling, by a step of at most a few pieces: what a socket holds follows what it sent.
            size_t step = std::min(2 * body.capacity, body.capacity + growthStep);
            auto larger = pool->take(std::min(std::max(size, step), maxMessage));
            std::memcpy(larger.data.get(), body.data.get(), have);
            pool->give(std::exchange(body, std::move(larger)));
        }
        chargeBody();
        return reinterpret_cast<uint8_t*>(body.data.get());
    }

    void pinged(std::string_view payload) {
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
            write();
        }
    }

    void message(bool text, size_t size) {
        lastSize = size;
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
        if (onMessage) {
            onMessage(std::move(data), !text);
        }
        if (ended) {
            return;
        }
        if (holdReading && holdReading()) {
            // No read under way keeps the socket alive meanwhile: it keeps itself.
            held = self();
            ++counters->holds;
        }
    }

    // The peer's close frame: an answer to ours ends the socket; otherwise ours answers it, and the
    // socket ends with the peer's reason once that is out.
    void closed(uint16_t code, std::string reason) {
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

    // A broken frame: the socket fails at once, its close frame sent if the socket takes it now.
    bool fault(uint16_t code) {
        if (!writing && !closeQueued) {
            closeCode = code;
            closeReason.clear();
            dropQueued();
            queueClose();
        }
        auto keep = self();
        asio::post(stream.get_executor(), [keep] { keep->gone("", true); });
        held = nullptr;
        ended = true;
        return false;
    }

    void resume() override {
        if (held && !ended) {
            auto keep = std::move(held);
            parse();
            read();
        }
    }

    void send(Message data, bool binary) override {
        if (ended || closing) {
            return;
        }
        queued += data->size;
        holdings->add(source, data->size);
        counters->queued += data->size;
        counters->mostQueued = std::max(counters->mostQueued, queued);
        outbox.emplace_back(std::move(data), binary);
        if (!writing) {
            write();
        }
    }

    void dropQueued() {
        while (outbox.size() > batchedMessages) {
            unqueue(outbox.back().first->size);
            outbox.pop_back();
        }
    }

    void queueClose() {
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

    void write() {
        heads.clear();
        buffers.clear();
        batchedPongs = pongs.size();
        for (size_t i = 0; i < batchedPongs; ++i) {
            buffers.emplace_back(pongs[i].data(), pongSizes[i]);
        }
        batchedMessages = std::min(outbox.size(), size_t(16));
        heads.resize(batchedMessages);
        for (size_t i = 0; i < batchedMessages; ++i) {
            const auto& [data, binary] = outbox[i];
            auto& h = heads[i];
            size_t n = websocketframes::frameHeader(
                h.data(), binary ? websocketframes::binaryFrame : websocketframes::textFrame, data->size);
            buffers.emplace_back(h.data(), n);
            if (data->size > 0) {
                buffers.emplace_back(data->data(), data->size);
            }
        }
        batchedClose = closeQueued && !closeSent && outbox.size() == batchedMessages;
        if (batchedClose) {
            buffers.emplace_back(closeOut.data(), closeOutSize);
        }
        if (buffers.empty()) {
            return;
        }
        writing = true;
        // The messages stay alive in the outbox until the write is done.
        asio::async_write(stream, buffers, [me = self()](const error_code& ec, size_t) { me->wrote(ec); });
    }

    void wrote(const error_code& ec) {
        writing = false;
        if (ended) {
            return;
        }
        for (size_t i = 0; i < batchedPongs; ++i) {
            pongs.pop_front();
            pongSizes.pop_front();
        }
        for (size_t i = 0; i < batchedMessages; ++i) {
            unqueue(outbox.front().first->size);
            outbox.pop_front();
        }
        batchedPongs = batchedMessages = 0;
        if (ec) {
            drop();
            return;
        }
        if (batchedClose) {
            closeSent = true;
            if (peerReason) {
                // Our answer to the peer's close is out: nothing more to hear.
                gone(*peerReason, false);
            } else {
                awaitingClose = true;
                reader.discardMessages();
                held = nullptr;
                parse();
                read();
            }
            return;
        }
        if (!outbox.empty() || !pongs.empty()) {
            write();
        } else if (closing) {
            queueClose();
        }
        if (queued <= drainedAt && onDrained) {
            onDrained();
        }
    }

    void unqueue(size_t size) {
        queued -= size;
        holdings->remove(source, size);
        counters->queued -= size;
    }

    void end(std::string reason) override {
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

    void abort(std::string reason) override {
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
        asio::post(stream.get_executor(), [me = self()] { me->drop(); });
    }

    void armCloseTimer() {
        closeTimer.expires_after(closingTime);
        closeTimer.async_wait([weak = std::weak_ptr<PeerOver>(self())](const error_code& ec) {
            if (auto me = weak.lock(); me && !ec) {
                me->drop();
            }
        });
    }

    // Ends the TCP connection; the read under way then reports the end.
    void drop() {
        closeAtOnce(lowest());
        if (!reading) {
            gone("", true);
        }
    }

    void gone(std::string reason, bool failed) {
        if (reported) {
            return;
        }
        reported = true;
        ended = true;
        auto keep = std::move(held);
        // No read is under way here: its storage can go to other sockets.
        pool->give(std::exchange(body, {}));
        chargeBody();
        closeTimer.cancel();
        idleTimer.cancel();
        closeAtOnce(lowest());
        counters->queued -= queued;
        holdings->remove(source, queued);
        queued = 0;
        outbox.clear();
        if (holdings->burstEnded(trimMark)) {
            // After a burst the heap keeps its high mark unless asked to give it back.
            ::malloc_trim(0);
        }
        auto report = std::move(onClose);
        auto release = std::move(released);
        onMessage = nullptr;
        onClose = nullptr;
        holdReading = nullptr;
        onDrained = nullptr;
        released = nullptr;
        if (report) {
            report(std::move(reason), failed);
        }
        if (release) {
            release();
        }
    }
};

// The device's side, waiting for the Mac to open its stream.
struct Pending {
    std::shared_ptr<Peer> connect;
    std::deque<Message> buffered;
    size_t bufferedBytes = 0;
    std::unique_ptr<asio::steady_timer> timer;

    Pending() = default;
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;
    ~Pending() { unbuffer(); }
    // What was buffered has gone on, or away: the connect side's source no longer holds it.
    void unbuffer() {
        if (connect) {
            connect->holdings->remove(connect->source, bufferedBytes);
        }
        bufferedBytes = 0;
        buffered.clear();
    }
};

// What lives for one Mac id while it listens or has connections.
struct Live {
    std::weak_ptr<Peer> listener;
    std::map<std::string, std::shared_ptr<Pending>> pending;
    size_t connections = 0;
    std::map<std::string, size_t> connectionsFrom;
};

// A socket that has not yet sent its whole request.
struct HalfOpen {
    std::string source;
    Steady::time_point since;
    std::function<void()> cancel;
    std::list<std::shared_ptr<HalfOpen>>::iterator at;
    bool counted = false;
};

} // namespace

struct RelayServer::State : std::enable_shared_from_this<RelayServer::State> {
    asio::io_context& io;
    RelayOptions options;
    tcp::acceptor acceptor;
    asio::steady_timer acceptPause;
    asio::steady_timer sweepTimer;
    std::optional<asio::ssl::context> tls;
    Bindings bindings;
    Sources sources;
    Allowances pushesPerMac;
    Allowances bindingsPerWide;
    Allowances pushesPerSource;
    std::map<std::string, Live> lives;
    std::list<std::shared_ptr<HalfOpen>> halfOpen;
    std::shared_ptr<Counters> counters = std::make_shared<Counters>();
    std::shared_ptr<StoragePool> pool = std::make_shared<StoragePool>();
    std::shared_ptr<Holdings> holdings;
    size_t pushesInFlight = 0;
    asio::thread_pool pushWorkers{2};
    Steady::time_point lastForgetting;
    asio::thread_pool saver{1};
    bool saving = false;
    bool saveWanted = false;
    std::vector<std::function<void()>> savedNext;
    std::optional<std::string> lastSaveError;
    bool stopped = false;

    State(asio::io_context& io, RelayOptions o)
        : io(io), options(std::move(o)), acceptor(io), acceptPause(io), sweepTimer(io),
          bindings(options.stateFile), sources(options.bindingBurst, options.bindingEvery),
          pushesPerMac(options.pushBurstPerMac, options.pushEveryPerMac),
          bindingsPerWide(options.bindingBurstPerWide, options.bindingEvery),
          pushesPerSource(options.pushBurstPerSource, options.pushEveryPerSource) {
        holdings =
            std::make_shared<Holdings>(options.maxHeldPerSource, options.maxHeldPerWide, options.maxHeld,
                                       [&io](std::function<void()> f) { asio::post(io, std::move(f)); });
        bindings.setCapacity(options.maxBindings);
        if (!options.log) {
            options.log = [](const std::string& line) {
                static std::mutex lock;
                std::lock_guard g(lock);
                std::cerr << "tovwelmo-relay: " << line << "\n";
            };
        }
        if (!options.clock) {
            options.clock = [] { return std::chrono::system_clock::now(); };
        }
    }

    void note(const std::string& text) { options.log(text); }

    void accept() {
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

    void admit(tcp::socket socket) {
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
                dropOldest(*busiest, now);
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
            auto op =
                std::make_shared<Opening<TLSSocket>>(TLSSocket(Socket(std::move(socket)), *tls), ticket);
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
    void dropOldest(const std::string& source, Steady::time_point since) {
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

    void release(HalfOpen& ticket) {
        if (!ticket.counted) {
            return;
        }
        ticket.counted = false;
        halfOpen.erase(ticket.at);
        sources.finished(ticket.source, Steady::now());
    }

    template <class Stream> struct Opening : std::enable_shared_from_this<Opening<Stream>> {
        Stream stream;
        beast::flat_buffer buffer;
        std::optional<http::request_parser<http::string_body>> parser;
        std::shared_ptr<HalfOpen> ticket;

        Opening(Stream&& s, std::shared_ptr<HalfOpen> t) : stream(std::move(s)), ticket(std::move(t)) {
            parser.emplace();
            parser->header_limit(8 * 1024);
            parser->body_limit(64 * 1024);
        }
        const std::string& source() const { return ticket->source; }
        void start(std::chrono::milliseconds requestTime) {
            beast::get_lowest_layer(stream).expires_after(requestTime);
            ticket->cancel = [weak = this->weak_from_this()] {
                if (auto me = weak.lock()) {
                    closeAtOnce(beast::get_lowest_layer(me->stream));
                }
            };
        }
    };

    template <class Stream> void readHead(const std::shared_ptr<Opening<Stream>>& op) {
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

    template <class Stream> void requestRead(const std::shared_ptr<Opening<Stream>>& op) {
        release(*op->ticket);
        op->ticket->cancel = nullptr;
        route(op);
    }

    template <class Stream>
    void answer(const std::shared_ptr<Opening<Stream>>& op, http::status status, std::string body = {}) {
        auto res = std::make_shared<http::response<http::string_body>>(status, op->parser->get().version());
        res->set(http::field::server, "tovwelmo-relay");
        res->set(http::field::content_type, "text/plain");
        res->keep_alive(false);
        res->body() = std::move(body);
        res->prepare_payload();
        beast::get_lowest_layer(op->stream).expires_after(options.openingTime);
        http::async_write(op->stream, *res, [op, res](const error_code&, size_t) {
            closeAtOnce(beast::get_lowest_layer(op->stream));
        });
    }

    template <class Stream> void route(const std::shared_ptr<Opening<Stream>>& op) {
        auto& req = op->parser->get();
        std::string target(req.target());
        auto url = Url::parse("http://relay" + target);
        if (!url || url->path.substr(0, apiRoot.size()) != apiRoot) {
            answer(op, http::status::not_found);
            return;
        }
        std::string rest = url->path.substr(apiRoot.size());
        size_t slash = rest.find('/');
        std::string macID = rest.substr(0, slash);
        std::string what = slash == std::string::npos ? "" : rest.substr(slash + 1);
        std::optional<std::string> token;
        for (const auto& item : url->queryItems()) {
            if (item.name == "token" && item.value) {
                token = item.value;
            }
        }
        if (!WelmoRelayURL::validStreamID(macID)) {
            answer(op, http::status::not_found);
            return;
        }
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

    // A token as a Mac makes it: letters, digits, "-" and "_", and not endless.
    static bool wellFormedToken(const std::optional<std::string>& token) {
        return token && WelmoRelayURL::validStreamID(*token);
    }

    bool tokenFits(const std::string& macID, const std::optional<std::string>& token) {
        return wellFormedToken(token) && bindings.check(macID, *token) == Bindings::Match::fits;
    }

    // The upgrade answered; `then` gets the peer, which starts reading once `then` has wired it.
    // `otherwise` runs when the upgrade fails.
    template <class Stream>
    void upgrade(const std::shared_ptr<Opening<Stream>>& op, std::function<void(std::shared_ptr<Peer>)> then,
                 std::function<void()> otherwise = nullptr) {
        auto& req = op->parser->get();
        if (req[http::field::sec_websocket_version] != "13") {
            answerVersion(op);
            if (otherwise) {
                otherwise();
            }
            return;
        }
        std::string key(req[http::field::sec_websocket_key]);
        auto nonce = base64Decoded(key);
        if (!nonce || nonce->size() != 16) {
            answer(op, http::status::bad_request, "bad Sec-WebSocket-Key");
            if (otherwise) {
                otherwise();
            }
            return;
        }
        auto res = std::make_shared<http::response<http::empty_body>>(http::status::switching_protocols, 11);
        res->set(http::field::server, "tovwelmo-relay");
        res->set(http::field::upgrade, "websocket");
        res->set(http::field::connection, "Upgrade");
        res->set(http::field::sec_websocket_accept, websocketframes::acceptFor(key));
        std::string wide = wideSourceOf(op->source());
        if (holdings->sockets(op->source()) >= options.maxSocketsPerSource ||
            (!wide.empty() && holdings->socketsOfWide(wide) >= options.maxSocketsPerWide)) {
            note("too many sockets from " + op->source());
            answer(op, http::status::too_many_requests);
            if (otherwise) {
                otherwise();
            }
            return;
        }
        auto peer = std::make_shared<PeerOver<Stream>>(std::move(op->stream), op->source(), holdings, pool,
                                                       counters, options.closingTime, options.maxQueued);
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
            then(peer);
            peer->start();
        });
    }

    // A client speaking another WebSocket version is told which one the relay speaks.
    template <class Stream> void answerVersion(const std::shared_ptr<Opening<Stream>>& op) {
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

    std::chrono::system_clock::time_point now() const { return options.clock(); }

    template <class Stream>
    void listen(const std::shared_ptr<Opening<Stream>>& op, const std::string& macID,
                const std::optional<std::string>& token) {
        if (!wellFormedToken(token)) {
            answer(op, http::status::unauthorized);
            return;
        }
        auto match = bindings.check(macID, *token);
        if (match == Bindings::Match::differs) {
            note("listen refused for " + macID);
            answer(op, http::status::unauthorized);
            return;
        }
        if (match == Bindings::Match::unknown) {
            // An address binds at its own pace, and so does its IPv6 /48, however many /64s it holds.
            auto at = Steady::now();
            std::string wide = wideSourceOf(op->source());
            if ((!wide.empty() && !bindingsPerWide.available(wide, at)) ||
                !sources.takeBinding(op->source(), at)) {
                answer(op, http::status::too_many_requests);
                return;
            }
            // What a source holds at once is bounded too, not only how fast it binds.
            if (bindings.heldBy(op->source()) >= options.maxBindingsPerSource ||
                (!wide.empty() && bindings.heldByWide(wide) >= options.maxBindingsPerWide)) {
                note("listen refused for " + macID + ": " + op->source() + " holds too many Mac ids");
                answer(op, http::status::too_many_requests);
                return;
            }
            if (!wide.empty()) {
                bindingsPerWide.take(wide, at);
            }
            if (bindings.size() >= options.maxBindings && at - lastForgetting > std::chrono::minutes(1)) {
                lastForgetting = at;
                forgetOld();
            }
            // Full: the source holding the most, above its fair share, gives way to the newcomer.
            if (bindings.size() >= options.maxBindings &&
                bindings.giveWay(op->source(), [this](const std::string& id) { return listening(id); })) {
                note("gave up a Mac id for " + macID);
            }
            if (bindings.size() >= options.maxBindings) {
                note("listen refused for " + macID + ": no room for another Mac");
                answer(op, http::status::service_unavailable, "relay full");
                return;
            }
            bindings.bind(macID, *token, now(), op->source());
            note("token bound for " + macID);
            // The Mac hears that it listens only once its id is on disk: a relay that dies the next
            // moment still knows whose it is when it comes back.
            save([me = shared_from_this(), op, macID] { me->standAsListener(op, macID); });
            return;
        }
        // The Mac came back a while after binding its id: the id is its.
        if (auto bound = bindings.boundAt(macID); bound && now() - *bound >= options.confirmAfter) {
            bindings.used(macID);
        }
        standAsListener(op, macID);
    }

    template <class Stream>
    void standAsListener(const std::shared_ptr<Opening<Stream>>& op, const std::string& macID) {
        upgrade(op, [me = shared_from_this(), macID](std::shared_ptr<Peer> peer) {
            Live& live = me->lives[macID];
            if (auto old = live.listener.lock()) {
                old->released = nullptr;
                old->end("replaced");
            }
            live.listener = peer;
            me->bindings.seen(macID, me->now());
            std::weak_ptr<State> weakMe = me;
            peer->released = [weakMe, macID] {
                if (auto me = weakMe.lock()) {
                    me->bindings.seen(macID, me->now());
                    me->tidy(macID);
                }
            };
            me->note("listening: " + macID);
        });
    }

    template <class Stream>
    void connect(const std::shared_ptr<Opening<Stream>>& op, const std::string& macID) {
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

    void take(const std::string& macID, const std::string& source) {
        Live& live = lives[macID];
        ++live.connections;
        ++live.connectionsFrom[source];
    }

    void leave(const std::string& macID, const std::string& source) {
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
    void tidy(const std::string& macID) {
        auto it = lives.find(macID);
        if (it == lives.end()) {
            return;
        }
        auto listener = it->second.listener.lock();
        if ((!listener || listener->ended) && it->second.pending.empty() && it->second.connections == 0) {
            lives.erase(it);
        }
    }

    void announce(const std::string& macID, std::shared_ptr<Peer> peer) {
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
        peer->onMessage = [weak, weakPeer = std::weak_ptr<Peer>(peer),
                           limit = options.maxBuffered](Message data, bool) {
            auto p = weak.lock();
            if (!p) {
                return;
            }
            p->bufferedBytes += data->size;
            p->connect->holdings->add(p->connect->source, data->size);
            p->buffered.push_back(std::move(data));
            if (p->bufferedBytes > limit) {
                if (auto peer = weakPeer.lock()) {
                    peer->abort("too much before the Mac answered");
                }
            }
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
    void stream(const std::shared_ptr<Opening<Stream>>& op, const std::string& macID,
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
    void join(Pending& pending, const std::shared_ptr<Peer>& stream) {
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

    void wire(Peer& from, const std::shared_ptr<Peer>& to) {
        std::weak_ptr<Peer> weakTo = to;
        std::weak_ptr<Peer> weakFrom = from.shared_from_this();
        from.onMessage = [weakTo](Message data, bool binary) {
            if (auto t = weakTo.lock()) {
                t->send(std::move(data), binary);
            }
        };
        from.holdReading = [weakTo, weakFrom, limit = options.maxQueued] {
            auto t = weakTo.lock();
            if (!t || t->ended) {
                return false;
            }
            if (t->queued >= limit) {
                // Resumed by the partner's drain.
                return true;
            }
            if (t->holdings->over(t->source)) {
                // The partner's source holds too much already: resumed once it has taken some.
                t->holdings->wait(t->source, [weakFrom] {
                    if (auto f = weakFrom.lock()) {
                        f->resume();
                    }
                });
                return true;
            }
            return false;
        };
        to->onDrained = [weakFrom] {
            if (auto f = weakFrom.lock()) {
                f->resume();
            }
        };
    }

    template <class Stream> void push(const std::shared_ptr<Opening<Stream>>& op, const std::string& macID) {
        auto& req = op->parser->get();
        std::string auth(req[http::field::authorization]);
        std::optional<std::string> token;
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
        if (pushesInFlight >= options.maxPendingPushes) {
            answer(op, http::status::service_unavailable, "busy");
            return;
        }
        ++pushesInFlight;
        std::string text = req.body();
        asio::post(pushWorkers, [me = shared_from_this(), op, macID, text] {
            int status = me->options.sink(macID, text);
            asio::post(me->io, [me, op, status] {
                --me->pushesInFlight;
                auto known = http::int_to_status(unsigned(status));
                me->answer(op, known == http::status::unknown ? http::status::bad_gateway : known);
            });
        });
    }

    // Writes the bindings on a thread of their own, one write at a time, so that a slow disk never
    // stalls the sockets; `then` runs on the loop once a write holding every change made so far is
    // done (whether or not it succeeded: a relay with a broken disk still serves, and says so).
    void save(std::function<void()> then = nullptr) {
        if (then) {
            savedNext.push_back(std::move(then));
        }
        if (saving) {
            saveWanted = true;
            return;
        }
        saveWanted = false;
        auto text = bindings.snapshot();
        auto waiting = std::move(savedNext);
        savedNext.clear();
        if (!text) {
            for (auto& f : waiting) {
                f();
            }
            return;
        }
        saving = true;
        asio::post(saver, [me = shared_from_this(), text = std::move(*text), waiting = std::move(waiting)] {
            auto failure = Bindings::write(me->bindings.file(), text);
            asio::post(me->io, [me, failure, waiting] {
                me->saving = false;
                if (failure) {
                    me->bindings.unsaved();
                    if (failure != me->lastSaveError) {
                        me->note("cannot save the bindings to " + me->bindings.file() + ": " + *failure);
                    }
                }
                me->lastSaveError = failure;
                for (auto& f : waiting) {
                    f();
                }
                if (me->saveWanted || !me->savedNext.empty()) {
                    me->save();
                }
            });
        });
    }

    bool listening(const std::string& macID) const {
        auto it = lives.find(macID);
        if (it == lives.end()) {
            return false;
        }
        auto listener = it->second.listener.lock();
        return listener && !listener->ended;
    }

    // Ids whose Mac has not listened for the forgetting time are given up.
    void forgetOld() {
        auto at = now();
        for (const auto& [macID, live] : lives) {
            if (listening(macID)) {
                bindings.seen(macID, at);
            }
        }
        size_t gone = bindings.forgetOlderThan(at - options.forgetAfter,
                                               [this](const std::string& macID) { return listening(macID); });
        if (gone > 0) {
            note("forgot " + std::to_string(gone) + " Mac id(s) not heard of for long");
        }
        size_t unused = bindings.forgetUnusedOlderThan(
            at - options.forgetUnusedAfter, [this](const std::string& macID) { return listening(macID); });
        if (unused > 0) {
            note("forgot " + std::to_string(unused) + " Mac id(s) bound but never used");
        }
    }

    void sweep() {
        sweepTimer.expires_after(options.sweepEvery);
        sweepTimer.async_wait([weak = weak_from_this()](const error_code& ec) {
            auto me = weak.lock();
            if (ec || !me || me->stopped) {
                return;
            }
            me->forgetOld();
            me->sources.tidy(Steady::now());
            me->pushesPerMac.tidy(Steady::now());
            me->bindingsPerWide.tidy(Steady::now());
            me->pushesPerSource.tidy(Steady::now());
            me->save();
            me->sweep();
        });
    }
};

RelayServer::RelayServer(asio::io_context& io, RelayOptions options)
    : state_(std::make_shared<State>(io, std::move(options))) {
    auto& s = *state_;
    if (s.options.tlsCert || s.options.tlsKey) {
        if (!s.options.tlsCert || !s.options.tlsKey) {
            throw std::runtime_error("TLS needs both a certificate and a key file");
        }
        s.tls.emplace(asio::ssl::context::tls_server);
        error_code ec;
        s.tls->use_certificate_chain_file(*s.options.tlsCert, ec);
        if (!ec) {
            s.tls->use_private_key_file(*s.options.tlsKey, asio::ssl::context::pem, ec);
        }
        if (ec) {
            throw std::runtime_error("cannot load the TLS certificate or key: " + ec.message());
        }
    }
    error_code ec;
    auto address = asio::ip::make_address(s.options.address, ec);
    if (ec) {
        throw std::runtime_error("not an address: " + s.options.address);
    }
    tcp::endpoint endpoint(address, s.options.port);
    s.acceptor.open(endpoint.protocol(), ec);
    if (!ec) {
        s.acceptor.set_option(asio::socket_base::reuse_address(true), ec);
        s.acceptor.bind(endpoint, ec);
    }
    if (!ec) {
        s.acceptor.listen(asio::socket_base::max_listen_connections, ec);
    }
    if (ec) {
        throw std::runtime_error("cannot listen on " + s.options.address + ":" +
                                 std::to_string(s.options.port) + ": " + ec.message());
    }
    s.accept();
    s.sweep();
}

RelayServer::~RelayServer() {
    stop();
    state_->pushWorkers.join();
    state_->saver.join();
}

uint16_t RelayServer::port() const {
    return state_->acceptor.local_endpoint().port();
}

void RelayServer::stop() {
    auto state = state_;
    asio::post(state->io, [state] {
        if (state->stopped) {
            return;
        }
        state->stopped = true;
        error_code ignored;
        state->acceptor.close(ignored);
        state->acceptPause.cancel();
        state->sweepTimer.cancel();
        state->forgetOld();
        state->save();
    });
}

RelayStats RelayServer::stats() const {
    const auto& s = *state_;
    RelayStats r;
    r.bindings = s.bindings.size();
    r.halfOpen = s.halfOpen.size();
    r.pairs = s.counters->pairs;
    r.queued = s.counters->queued;
    r.mostQueued = s.counters->mostQueued;
    r.holds = s.counters->holds;
    r.held = s.holdings->total();
    r.mostHeld = s.holdings->mostInAll();
    r.mostHeldByOneSource = s.holdings->mostOfOne();
    return r;
}

} // namespace welmo::relay
