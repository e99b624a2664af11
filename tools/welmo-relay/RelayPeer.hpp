#pragma once
// One upgraded socket of the relay, plain or TLS: reads its client's frames, sends what is queued
// toward it, and ends within its deadlines. The storage messages are read into comes from a pool
// shared by every socket. Used on the relay's thread only.

#include "RemoteCore/WebSocketFrameReader.hpp"
#include "tools/welmo-relay/Holdings.hpp"

#include <array>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace welmo::relay::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
using boost::system::error_code;
using tcp = asio::ip::tcp;

using Socket = beast::tcp_stream;
using TLSSocket = beast::ssl_stream<Socket>;

// What an idle socket reads into: a socket that waits costs little.
inline constexpr size_t smallRoom = 4096;
// What a socket that has just passed on a large message reads the next into: a piece's worth, so that
// pieces go through in one read each.
inline constexpr size_t pieceRoom = 64 * 1024;
// The most one read of a passed frame takes in, and so the largest piece handed on at once.
inline constexpr size_t passRoom = 512 * 1024;

// Once its close frame is out the relay has nothing more to hear: its sockets close at once, TLS
// close_notify and all, so that a peer that never answers holds neither it nor its partner.
inline void closeAtOnce(Socket& s) {
    error_code ignored;
    s.socket().shutdown(tcp::socket::shutdown_send, ignored);
    s.socket().close(ignored);
}

// How long an ended socket whose peer may still be sending reads and drops what comes, waiting for
// the peer to close too: while the peer goes on sending, each time it sent within the last of these,
// up to the most; a peer that falls silent for one is closed on.
inline constexpr std::chrono::seconds lingerTime{2};
inline constexpr std::chrono::seconds lingerMost{30};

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

inline Message messageOf(std::string_view text) {
    StoragePool::Block b{std::unique_ptr<char[]>(new char[text.size()]), text.size()};
    std::memcpy(b.data.get(), text.data(), text.size());
    return std::make_shared<const Chunk>(std::move(b), text.size(), std::weak_ptr<StoragePool>());
}

// What goes out to a socket: a frame's header, its payload or a piece of it, or both. Pongs and the
// close frame go out only between frames.
struct Outgoing {
    std::array<uint8_t, 14> head{};
    uint8_t headSize = 0;
    Message data;
    // Whether this ends the frame begun by the last header.
    bool ends = true;

    size_t size() const { return data ? data->size : 0; }
    // What it counts toward the bounds: its storage, however much of it the bytes fill, and what
    // keeping it costs besides (its place in the queue, its header, its storage's own keeping), so
    // that empty or tiny frames fill a bound as surely as large ones.
    size_t cost() const { return (data ? data->block.capacity : 0) + 128; }
};

// What every socket adds to, for the figures.
struct Counters {
    size_t queued = 0;
    size_t mostQueued = 0;
    size_t holds = 0;
    size_t pairs = 0;
    // Reads done by every socket: whether the relay has been quiet.
    size_t reads = 0;
    // Once what the relay holds has risen past the trim mark and fallen again.
    std::function<void()> burstEnded;
};

// One upgraded socket, plain or TLS: whole messages out in order, each received one handed on.
struct Peer : std::enable_shared_from_this<Peer> {
    // Each whole message received, in order.
    std::function<void(Message, bool binary)> onMessage;
    // When set, binary messages from the next one on come here frame by frame as their bytes are
    // read (each frame's header with its first piece), rather than whole through `onMessage`.
    std::function<void(Outgoing)> onPiece;
    // Once, when the socket has ended: its close reason, and whether it failed (a broken frame,
    // a reset, a timeout) rather than closed.
    std::function<void(std::string reason, bool failed)> onClose;
    // Asked after each message: true holds the next read back until `resume`.
    std::function<bool()> holdReading;
    // Called when what is queued toward this socket has fallen to half the bound.
    std::function<void()> onDrained;
    // Once, when the socket has ended, whatever the stage it was in.
    std::function<void()> released;
    // What is held for this socket elsewhere: what it sent before its stream opened, or what is
    // queued toward its partner.
    std::function<size_t()> heldElsewhere;
    // Told why when the relay ends this socket for what its peer did.
    std::function<void(const std::string& why)> endedFor;
    // Called when messages queued toward this socket have gone out: its partner's progress too.
    std::function<void()> onProgress;
    // When its pair last made progress: what gives way first when the relay is full is what is stuck.
    std::chrono::steady_clock::time_point progressAt = std::chrono::steady_clock::now();
    bool ended = false;
    size_t queued = 0;
    std::string source;
    std::shared_ptr<Holdings> holdings;

    virtual ~Peer() = default;
    // Lets go of everything it calls, and so of what those hold.
    void forgetCallbacks() {
        onMessage = nullptr;
        onPiece = nullptr;
        onClose = nullptr;
        holdReading = nullptr;
        onDrained = nullptr;
        released = nullptr;
        heldElsewhere = nullptr;
        endedFor = nullptr;
        onProgress = nullptr;
    }
    virtual void send(Message data, bool binary) = 0;
    // Queues a piece of a frame passed on from the partner.
    virtual void sendPiece(Outgoing piece) = 0;
    // Binary messages from the next one on go to `onPiece` as they are read.
    virtual void passPieces(std::function<void(Outgoing)> to) = 0;
    // Closes with `reason` once what is queued has gone out, within the closing time.
    virtual void end(std::string reason) = 0;
    // Closes now; what is queued is dropped.
    virtual void abort(std::string reason) = 0;
    virtual void resume() = 0;
    // The relay stops: the socket closes at once and nothing of it waits any more, so that it goes
    // with the last handler that holds it.
    virtual void shutDown() = 0;
    // Whether its pair holds nothing: nothing queued toward either side, no message of its own under
    // way beyond the small room, nothing kept from before its stream opened.
    virtual bool idle() const = 0;
};

template <class Stream> struct PeerOver final : Peer {
    Stream stream;
    // What a read brings beyond a payload read straight into its message: headers and short
    // payloads, taken by the frame reader.
    std::array<uint8_t, smallRoom> head;
    size_t headAt = 0;
    size_t headEnd = 0;
    websocketframes::FrameReader reader;
    // The message being read, handed on as it is once whole; or the piece of a passed frame.
    StoragePool::Block body;
    size_t lastSize = 0;
    // The header of the passed frame under way, until its first piece goes with it.
    Outgoing passing;
    std::shared_ptr<StoragePool> pool;
    std::deque<Outgoing> outbox;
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
    // Counted to the source while a read is under way, for what it may bring into the head room.
    size_t reserved = 0;
    // Ended: reported once.
    bool reported = false;
    // Kept while its end waits for a turn with budget left.
    std::shared_ptr<PeerOver> ending;
    // What ending a socket costs besides what it frees: its close, its partner's, the system's part.
    static constexpr size_t endCost = 16 * 1024;
    // Our close frame is out; what comes now is only waited through for the peer's.
    bool awaitingClose = false;
    bool closeQueued = false;
    bool closeSent = false;
    // The peer broke a frame: nothing more is read, and the socket ends once our close frame is out.
    bool broken = false;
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
    // What went out last, or is going out, ends inside a frame: nothing else may go until its end.
    bool midFrame = false;
    bool batchEndsMidFrame = false;
    std::vector<asio::const_buffer> buffers;
    std::array<uint8_t, 2 + 125> closeOut{};
    size_t closeOutSize = 0;
    // Ended, with our sending side shut: what still comes is read and dropped until the peer closes.
    bool lingering = false;
    // Where what is dropped is read into: shared, since nobody reads it.
    static inline thread_local std::array<char, pieceRoom> dropped;
    // Since when it lingers, and whether the peer sent since the last look (or it waits its turn).
    std::chrono::steady_clock::time_point lingerSince;
    bool lingerHeard = false;
    // The socket's number in its source's holdings.
    size_t number = 0;
    // Writes asked for while what one read brought is handed on wait until all of it is: the
    // messages of one read go on in one system write, and the read's own work is over by then.
    static inline thread_local int corks = 0;
    static inline thread_local std::vector<std::shared_ptr<PeerOver>> corked;
    bool writeDue = false;
    struct Cork {
        Cork() { ++corks; }
        ~Cork();
        Cork(const Cork&) = delete;
        Cork& operator=(const Cork&) = delete;
    };

    PeerOver(Stream&& s, std::string from, std::shared_ptr<Holdings> held, std::shared_ptr<StoragePool> pool,
             std::shared_ptr<Counters> counters, std::chrono::milliseconds closingTime, size_t maxQueued);
    ~PeerOver() override { holdings->closed(source, number); }

    // Counts what `body` holds now to the source.
    void chargeBody();

    // Whether reading waits: for the source's holdings, or for the partner to take what is queued.
    bool waitToRead();

    bool idle() const override {
        return queued == 0 && bodyCharged <= smallRoom && (!heldElsewhere || heldElsewhere() == 0);
    }

    std::shared_ptr<PeerOver> self() { return std::static_pointer_cast<PeerOver>(shared_from_this()); }

    auto& lowest() { return beast::get_lowest_layer(stream); }

    // A socket that sends nothing at all for the idle time ends.
    void watchIdle();

    void start();

    void read();

    void received(const error_code& ec, size_t got, bool direct);

    // Takes in every whole header and payload byte in the head room.
    void parse();

    void handle(const websocketframes::FrameReader::Event& e);

    // Storage for the message up to `size` bytes: an idle socket's is small, one that has just passed
    // on a large message gets a piece's worth; beyond it the room doubles, up to the largest message.
    uint8_t* room(size_t have, size_t size);

    void pinged(std::string_view payload);

    void message(bool text, size_t size);

    // The first `size` bytes of `body` as a message of their own, in storage fitting them.
    Message taken(size_t size);

    // A passed frame begins: its header waits for its first piece (or goes alone when empty).
    void frameBegins(uint8_t opcode, bool last, size_t size);

    // Hands on what of the passed frame is gathered; `ends` when that is the rest of it.
    void passOn(bool ends);

    // Holds the next read back while the partner is full.
    void holdIfFull();

    void passPieces(std::function<void(Outgoing)> to) override;

    // The peer's close frame: an answer to ours ends the socket; otherwise ours answers it, and the
    // socket ends with the peer's reason once that is out.
    void closed(uint16_t code, std::string reason);

    // A broken frame: nothing more is read; the socket fails once its close frame is out, after the
    // write under way, within the closing time.
    void fault(uint16_t code, const char* why);

    void resume() override;

    void send(Message data, bool binary) override;

    void sendPiece(Outgoing piece) override;

    void dropQueued();

    void queueClose();

    // Sends what is queued: at once where the socket takes it all, else through the loop.
    void write();

    // Writes now, or once the read under way has handed on all it brought.
    void writeSoon();

    // Puts the batch in `buffers` together; false when there is nothing to send.
    bool batch();

    // Whether one system write took the whole batch, for a plain socket; a batch it took part of
    // goes on from there through the loop.
    bool sentAtOnce();

    // The batch is out: what it held leaves the queues.
    void takeSent();

    void wrote(const error_code& ec);

    void unqueue(size_t size);

    void end(std::string reason) override;

    void abort(std::string reason) override;

    void armCloseTimer();

    // Ends the TCP connection; the read under way then reports the end.
    void drop();

    void gone(std::string reason, bool failed);

    // Ends the TCP connection without a reset: see `linger` in the source.
    void linger();
    void lingerWait();
    void discard();
    void stopLingering();

    void shutDown() override;
};

extern template struct PeerOver<Socket>;
extern template struct PeerOver<TLSSocket>;

} // namespace welmo::relay::detail
