#pragma once
// The end-to-end encrypted link over a message pipe: a Noise IK handshake carrying one hello each
// way, then terminal frames cut into encrypted pieces of at most 60,000 bytes. The responder admits
// the initiator through `authorize`; everything runs on the queue the creator gives.

#include "RemoteCore/MessagePipe.hpp"
#include "RemoteCore/NoiseIK.hpp"
#include "RemoteCore/TermFrame.hpp"

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>

namespace welmo {

class SecureChannel : public std::enable_shared_from_this<SecureChannel> {
  public:
    struct Event {
        enum class Kind { ready, frame, closed };
        Kind kind = Kind::closed;
        Bytes peerHello;                   // ready
        TermFrame frame;                   // frame
        std::optional<std::string> reason; // closed
    };

    static constexpr std::string_view prologue = "TovikWelmo/1";
    static constexpr size_t pieceSize = 60'000;
    // A channel that is not open this long after it started is closed: a peer cannot hold a
    // handshake slot open by sending nothing, or half a message.
    static constexpr std::chrono::milliseconds defaultHandshakeTime{10'000};
    // A received piece this size or smaller is opened on the queue as it comes, and a frame this
    // size or smaller is sealed there: a keystroke takes no thread hop. Larger ones are opened and
    // sealed on the shared workers while the queue reads and sends on.
    static constexpr size_t inlineOpenSize = 16'384;
    // Received pieces not yet delivered, at most; at this many the channel reads no more from a pipe
    // that can pause (other pipes get their pieces opened on the queue, which slows their reading
    // as before).
    static constexpr size_t maxPiecesOpening = 16;
    // Received pieces waiting for a worker at which the queue opens them itself, once it has read
    // what the socket holds.
    static constexpr size_t openOnQueueAt = 4;
    // Pieces of a large frame the queue seals in one turn before it lets other work on it run.
    static constexpr size_t sealPerTurn = 8;

    // Unsent bytes (frames given to `send` and not yet taken by the socket, each counted as the
    // pipe will hold it once sealed: a tag and the pipe's framing for each piece) above which the
    // channel says it is backlogged; it says so no more once they fell to a quarter of it. Whoever
    // feeds it from a source that can wait holds that source back meanwhile.
    static constexpr size_t defaultBacklogLimit = size_t(4) << 20;
    // A frame that would take the unsent bytes beyond this ends the channel with "send: peer not
    // reading" before it is queued: a peer that reads nothing never makes it grow beyond it.
    static constexpr size_t defaultMaxUnsent = size_t(16) << 20;

    static std::shared_ptr<SecureChannel> make(std::shared_ptr<MessagePipe> pipe, NoiseIK::Role role,
                                               X25519PrivateKey ownKey,
                                               std::optional<X25519PublicKey> peerKey,
                                               MessagePipe::Queue queue);

    std::function<void(const Event&)> onEvent = [](const Event&) {};
    // (the initiator's static key, its hello) → the reply hello, or nothing to refuse.
    std::function<std::optional<Bytes>(const X25519PublicKey&, const Bytes&)> authorize =
        [](const X25519PublicKey&, const Bytes&) -> std::optional<Bytes> { return std::nullopt; };
    std::chrono::milliseconds handshakeTime = defaultHandshakeTime;
    // On the queue: true when the unsent bytes passed the backlog limit, false when they fell back.
    std::function<void(bool backlogged)> onBacklog = [](bool) {};
    // Set before start.
    size_t backlogLimit = defaultBacklogLimit;
    size_t maxUnsent = defaultMaxUnsent;

    // The initiator's hello, or nothing for a responder.
    void start(std::optional<Bytes> hello = std::nullopt);
    void send(TermFrame frame);
    void close();
    // Ends the channel at once with the reason, refusing the pipe so that the peer can tell it was
    // turned away for want of room rather than not admitted.
    void refuse(std::string reason);
    std::optional<X25519PublicKey> peerKey() const;
    bool isOpen() const;
    // From any thread.
    size_t unsentBytes() const { return unsent_.load(); }

    SecureChannel(std::shared_ptr<MessagePipe> pipe, NoiseIK::Role role, X25519PrivateKey ownKey,
                  std::optional<X25519PublicKey> peerKey, MessagePipe::Queue queue);
    ~SecureChannel();
    SecureChannel(const SecureChannel&) = delete;
    SecureChannel& operator=(const SecureChannel&) = delete;

  private:
    struct Piece;
    struct Inbox;

    void pipeReady();
    void receive(Bytes message);
    void receiveSealed(Bytes message);
    // Feeds the opened pieces at the front, in nonce order, and delivers their frames.
    void deliverOpened();
    void pipeClosed(std::optional<std::string> reason);
    void holdReadingWhileFull();
    void sendNow(const std::shared_ptr<const TermFrame>& frame, const std::shared_ptr<const Bytes>& head);
    // The pipe took some of its outbox: note what is left and say whether the channel is backlogged.
    void sent();
    // Counts what the pipe's outbox grew or shrank by since last seen into the unsent bytes.
    void noteOutbox();
    // Takes bytes off the unsent ones, never below none (the channel's end has set them to none).
    void release(size_t bytes);
    // Sends the sealed pieces at the front, in nonce order.
    void sendSealed();
    // The owner's close: ends the channel once the pieces of frames already given are sent.
    void closeWhenSent();
    // Gives a shared worker a helper's job on the channel's pieces waiting to be sealed or opened:
    // it takes them until none is left and has the queue send or deliver what is done in order.
    // With `onlyIfIdle` only to a worker free at once; false when none was.
    bool addHelper(bool sealing, bool onlyIfIdle);
    // Opens the oldest pieces waiting while the workers are behind, and delivers what is done.
    void openOnQueue();
    // Seals a turn's worth of the pieces waiting, sending each at once, and posts the rest.
    void sealOnQueue();
    void end(std::optional<std::string> reason);
    void becomeReady(Bytes peerHello);

    std::shared_ptr<MessagePipe> pipe_;
    MessagePipe::Queue queue_;
    NoiseIK::Role role_;
    // The handshake state lives only until the handshake is done or has failed.
    std::optional<NoiseIK> noise_;
    std::optional<NoiseIK::Transport> transport_;
    std::optional<X25519PublicKey> peerKey_;
    TermFrameReader reader_;
    // Received pieces in nonce order, from the oldest not yet fed to the reader.
    std::deque<std::shared_ptr<Piece>> opening_;
    // Frames' pieces in nonce order, from the oldest not yet sent.
    std::deque<std::shared_ptr<Piece>> sealing_;
    // Shared with the workers opening and sealing pieces: once the channel has ended or gone they report
    // nothing.
    std::shared_ptr<Inbox> inbox_;
    // The pipe can stop reading while the channel is full.
    bool pausable_ = false;
    bool paused_ = false;
    // The pipe ended behind pieces still being opened: the channel ends after delivering them.
    std::optional<std::optional<std::string>> pipeEnded_;
    // Closed by its owner while pieces were still being sealed: the channel holds itself until they
    // are sent and it ends, so that an owner may let go of it after `close`.
    std::shared_ptr<SecureChannel> closing_;
    Bytes hello_;
    bool closed_ = false;
    bool refusing_ = false;
    // One count, so that a sender on any thread never sees a piece on its way from the channel to
    // the pipe counted nowhere: frames given to `send` whose pieces are not yet with the pipe, as
    // they will be sealed, and what the pipe's outbox held when last seen (`outboxSeen_`, on the
    // queue). A frame is added only while the sum stays within `maxUnsent`.
    std::atomic<size_t> unsent_{0};
    size_t outboxSeen_ = 0;
    // Set while a piece is handed to the pipe, which may report what it wrote from within.
    bool handing_ = false;
    bool backlogged_ = false;
    // A turn of sealing (or of opening) on the queue is posted.
    bool sealTurnPosted_ = false;
    bool openTurnPosted_ = false;
    // A send went beyond the most unsent bytes: the channel is ending.
    std::atomic<bool> overflowing_{false};
    boost::asio::steady_timer deadline_;
};

} // namespace welmo
