#include "RemoteCore/SecureChannel.hpp"

#include "RemoteCore/NoiseFailure.hpp"
#include "RemoteCore/PieceWorkers.hpp"

#include <array>
#include <boost/asio/post.hpp>
#include <deque>
#include <iterator>
#include <mutex>
#include <utility>
#include <vector>

namespace welmo {

namespace asio = boost::asio;

namespace {

ByteView prologueBytes() {
    return bytesOf(SecureChannel::prologue);
}

} // namespace

// One transport message on its way: opened in place as it came in, or sealed from a frame to go
// out. The work runs on the queue or on a worker; only the queue reads the result.
struct SecureChannel::Piece {
    Bytes bytes;
    // Received: the plaintext's length once opened.
    size_t plainSize = 0;
    std::optional<std::string> failure;
    // Set by whoever did the work, once it is done: the queue reads the rest only after seeing it.
    std::atomic<bool> done{false};
};

struct SecureChannel::Inbox {
    // Pieces waiting to be opened (or sealed), each with its work, taken from the front by the
    // workers helping the channel and by the queue itself. A helper takes pieces until none is
    // left, so that a run of pieces wakes a worker once, not once each.
    struct Lane {
        std::deque<std::pair<std::shared_ptr<Piece>, std::function<void(Piece&)>>> todo;
        // Workers given a helper's job for this lane that have not yet found it empty.
        size_t helpers = 0;
    };

    std::mutex mutex;
    // The channel's queue until the channel ends or goes. Workers post only through it and hold no
    // queue of their own, so nothing reaches, or outlives, a loop whose channel is gone.
    std::optional<MessagePipe::Queue> queue;
    Lane opening;
    Lane sealing;
    // A pass over the opened (or sealed) pieces is already posted and has not begun: a worker that
    // finishes a piece meanwhile posts nothing, so a run of pieces wakes the queue once, not once
    // each. The pass clears its flag before it looks, so a piece done after that posts again.
    std::atomic<bool> openedPosted{false};
    std::atomic<bool> sealedPosted{false};

    explicit Inbox(MessagePipe::Queue q) : queue(std::move(q)) {}
    void shut() {
        std::lock_guard lock(mutex);
        queue.reset();
        opening.todo.clear();
        sealing.todo.clear();
    }
    // The next piece of the lane with its work, or nothing once the lane is empty or the channel
    // has ended.
    // With `only`, that piece alone, if no worker has taken it.
    std::optional<std::pair<std::shared_ptr<Piece>, std::function<void(Piece&)>>>
    take(Lane& lane, const Piece* only = nullptr) {
        std::lock_guard lock(mutex);
        if (!queue || lane.todo.empty() || (only && lane.todo.front().first.get() != only)) {
            return std::nullopt;
        }
        auto next = std::move(lane.todo.front());
        lane.todo.pop_front();
        return next;
    }
};

SecureChannel::SecureChannel(std::shared_ptr<MessagePipe> pipe, NoiseIK::Role role, X25519PrivateKey ownKey,
                             std::optional<X25519PublicKey> peerKey, MessagePipe::Queue queue)
    : pipe_(std::move(pipe)), queue_(queue), role_(role), peerKey_(peerKey),
      inbox_(std::make_shared<Inbox>(queue)), pausable_(pipe_->canPause()), deadline_(queue) {
    noise_.emplace(role, std::move(ownKey), peerKey, prologueBytes());
}

SecureChannel::~SecureChannel() {
    inbox_->shut();
}

std::shared_ptr<SecureChannel> SecureChannel::make(std::shared_ptr<MessagePipe> pipe, NoiseIK::Role role,
                                                   X25519PrivateKey ownKey,
                                                   std::optional<X25519PublicKey> peerKey,
                                                   MessagePipe::Queue queue) {
    return std::make_shared<SecureChannel>(std::move(pipe), role, std::move(ownKey), peerKey, queue);
}

void SecureChannel::start(std::optional<Bytes> hello) {
    hello_ = hello.value_or(Bytes{});
    std::weak_ptr<SecureChannel> weak = shared_from_this();
    pipe_->setOnSent([weak] {
        if (auto self = weak.lock()) {
            self->sent();
        }
    });
    deadline_.expires_after(handshakeTime);
    deadline_.async_wait([weak](const boost::system::error_code& ec) {
        auto self = weak.lock();
        if (!ec && self && !self->transport_) {
            self->end("handshake: timed out");
        }
    });
    pipe_->start(
        queue_,
        [weak] {
            if (auto self = weak.lock()) {
                self->pipeReady();
            }
        },
        [weak](Bytes message) {
            if (auto self = weak.lock()) {
                self->receive(std::move(message));
            }
        },
        [weak](std::optional<std::string> reason) {
            if (auto self = weak.lock()) {
                self->pipeClosed(std::move(reason));
            }
        });
}

void SecureChannel::pipeReady() {
    if (closed_ || role_ != NoiseIK::Role::initiator || !noise_ || noise_->step() != 0) {
        return;
    }
    Bytes first;
    try {
        first = noise_->writeMessageA(hello_);
    } catch (const std::exception& e) {
        end(std::string("handshake: ") + e.what());
        return;
    }
    pipe_->send(std::move(first));
}

void SecureChannel::receive(Bytes message) {
    if (closed_ || closing_) {
        return;
    }
    if (transport_) {
        receiveSealed(std::move(message));
        return;
    }
    if (!noise_) {
        return;
    }
    if (role_ == NoiseIK::Role::responder) {
        Bytes peerHello;
        try {
            peerHello = noise_->readMessageA(message);
        } catch (const std::exception& e) {
            end(e.what());
            return;
        }
        if (!noise_->rs()) {
            end("not paired");
            return;
        }
        peerKey_ = *noise_->rs();
        auto reply = authorize(*peerKey_, peerHello);
        if (!reply) {
            end("not paired");
            return;
        }
        std::pair<Bytes, NoiseIK::Transport> written;
        try {
            written = noise_->writeMessageB(*reply);
        } catch (const std::exception& e) {
            end(e.what());
            return;
        }
        pipe_->send(std::move(written.first));
        transport_ = std::move(written.second);
        becomeReady(std::move(peerHello));
    } else {
        std::pair<Bytes, NoiseIK::Transport> read;
        try {
            read = noise_->readMessageB(message);
        } catch (const std::exception& e) {
            end(e.what());
            return;
        }
        transport_ = std::move(read.second);
        becomeReady(std::move(read.first));
    }
}

void SecureChannel::receiveSealed(Bytes message) {
    // Each piece takes the next nonce as it arrives, so pieces open independently of one another.
    auto piece = std::make_shared<Piece>();
    piece->bytes = std::move(message);
    NoiseCipherState cipher = transport_->receive;
    if (transport_->receive.n != NoiseCipherState::maxNonce) {
        ++transport_->receive.n;
    }
    opening_.push_back(piece);
    auto open = [cipher = std::move(cipher)](Piece& p) mutable {
        try {
            p.plainSize = cipher.decryptInPlace({}, p.bytes);
        } catch (const std::exception& e) {
            p.failure = e.what();
        }
    };
    bool full = opening_.size() > maxPiecesOpening;
    if (piece->bytes.size() <= inlineOpenSize || (full && !pausable_)) {
        open(*piece);
        piece->done = true;
        deliverOpened();
        return;
    }
    size_t waiting = 0;
    size_t helpers = 0;
    {
        std::lock_guard lock(inbox_->mutex);
        inbox_->opening.todo.emplace_back(std::move(piece), std::move(open));
        waiting = inbox_->opening.todo.size();
        helpers = inbox_->opening.helpers;
    }
    // One helper at least, which waits its turn when every worker is busy; a second one only when a
    // worker is free and pieces are piling up.
    if (helpers == 0) {
        addHelper(false, false);
    } else if (waiting > 2 && helpers < 2) {
        addHelper(false, true);
    }
    if (waiting >= openOnQueueAt && !openTurnPosted_) {
        // The workers are behind: the queue opens pieces itself, once it has read what the socket
        // holds, so that reading, which only it can do, comes first.
        openTurnPosted_ = true;
        asio::post(queue_, [weak = weak_from_this()] {
            if (auto self = weak.lock(); self && !self->closed_) {
                self->openTurnPosted_ = false;
                self->openOnQueue();
            }
        });
    }
    holdReadingWhileFull();
}

void SecureChannel::openOnQueue() {
    for (size_t n = 0; n < maxPiecesOpening; ++n) {
        {
            std::lock_guard lock(inbox_->mutex);
            if (inbox_->opening.todo.size() < openOnQueueAt) {
                break;
            }
        }
        auto next = inbox_->take(inbox_->opening);
        if (!next) {
            break;
        }
        next->second(*next->first);
        next->first->done.store(true);
    }
    deliverOpened();
}

bool SecureChannel::addHelper(bool sealing, bool onlyIfIdle) {
    auto& lane = sealing ? inbox_->sealing : inbox_->opening;
    {
        std::lock_guard lock(inbox_->mutex);
        ++lane.helpers;
    }
    std::weak_ptr<SecureChannel> weak = shared_from_this();
    auto help = [inbox = inbox_, weak, sealing] {
        auto& lane = sealing ? inbox->sealing : inbox->opening;
        auto& posted = sealing ? inbox->sealedPosted : inbox->openedPosted;
        for (;;) {
            std::optional<std::pair<std::shared_ptr<Piece>, std::function<void(Piece&)>>> next;
            {
                std::lock_guard lock(inbox->mutex);
                if (!inbox->queue || lane.todo.empty()) {
                    --lane.helpers;
                    return;
                }
                next = std::move(lane.todo.front());
                lane.todo.pop_front();
            }
            next->second(*next->first);
            next->first->done.store(true);
            next.reset();
            if (posted.exchange(true)) {
                continue;
            }
            std::lock_guard lock(inbox->mutex);
            if (inbox->queue) {
                asio::post(*inbox->queue, [weak, inbox, sealing] {
                    (sealing ? inbox->sealedPosted : inbox->openedPosted).store(false);
                    auto self = weak.lock();
                    if (self && !self->closed_) {
                        if (sealing) {
                            self->sealOnQueue();
                        } else {
                            self->deliverOpened();
                        }
                    }
                });
            }
        }
    };
    if (onlyIfIdle ? submitPieceIfIdle(std::move(help)) : (submitPiece(std::move(help)), true)) {
        return true;
    }
    std::lock_guard lock(inbox_->mutex);
    --lane.helpers;
    return false;
}

void SecureChannel::deliverOpened() {
    while (!closed_ && !opening_.empty() && opening_.front()->done.load()) {
        auto piece = std::move(opening_.front());
        opening_.pop_front();
        if (piece->failure) {
            end(*piece->failure);
            return;
        }
        auto frames = reader_.feed(ByteView(piece->bytes).first(piece->plainSize));
        if (reader_.failed) {
            end("bad frame");
            return;
        }
        pipe_->recycle(std::move(piece->bytes));
        for (auto& frame : frames) {
            if (closed_) {
                return;
            }
            Event event;
            event.kind = Event::Kind::frame;
            event.frame = std::move(frame);
            onEvent(event);
        }
    }
    if (closed_) {
        return;
    }
    if (opening_.empty() && pipeEnded_) {
        end(*pipeEnded_);
        return;
    }
    holdReadingWhileFull();
}

void SecureChannel::holdReadingWhileFull() {
    bool full = opening_.size() >= maxPiecesOpening;
    if (pausable_ && full != paused_) {
        paused_ = full;
        pipe_->pauseReading(full);
    }
}

void SecureChannel::pipeClosed(std::optional<std::string> reason) {
    // What the pipe delivered before it ended comes first, as it would have opened on the spot. A
    // pipe may report its end again: the first report holds.
    if (!closed_ && !opening_.empty()) {
        if (!pipeEnded_) {
            pipeEnded_ = std::move(reason);
        }
        return;
    }
    end(std::move(reason));
}

void SecureChannel::becomeReady(Bytes peerHello) {
    noise_.reset();
    hello_.clear();
    deadline_.cancel();
    Event event;
    event.kind = Event::Kind::ready;
    event.peerHello = std::move(peerHello);
    onEvent(event);
}

void SecureChannel::send(TermFrame frame) {
    // Encoded here, so that what it adds to the unsent bytes is known before it is queued.
    auto head = std::make_shared<const Bytes>(frame.encodedHead());
    size_t size = head->size() + frame.encodedTail().size();
    if (overflowing_) {
        return;
    }
    if (unsentBytes() + size > maxUnsent) {
        overflowing_ = true;
        asio::post(queue_, [weak = weak_from_this()] {
            if (auto self = weak.lock()) {
                self->end("send: peer not reading");
            }
        });
        return;
    }
    waiting_ += size;
    std::weak_ptr<SecureChannel> weak = shared_from_this();
    asio::post(queue_, [weak, frame = std::make_shared<const TermFrame>(std::move(frame)), head] {
        if (auto self = weak.lock()) {
            self->sendNow(frame, head);
        }
    });
}

void SecureChannel::sendNow(const std::shared_ptr<const TermFrame>& frame,
                            const std::shared_ptr<const Bytes>& head) {
    size_t total = head->size() + frame->encodedTail().size();
    if (!transport_ || closed_ || closing_) {
        waiting_ -= std::min(waiting_.load(), total);
        return;
    }
    // Each piece is sealed straight from the frame into the message the pipe sends, with no copy
    // first, into storage of a message already sent when the pipe kept one (a new one would be
    // zero-filled first). Every piece has its own nonce, so the pieces of a large frame are sealed
    // side by side on the workers while the queue sends what is ready, in order.
    // Said now, not once the pieces are sealed: a source feeding the channel on this queue is held
    // back before it has read on far beyond the limit while the workers seal.
    sent();
    size_t count = (total + pieceSize - 1) / pieceSize;
    uint64_t first = transport_->send.n;
    transport_->send.n = first + count;
    std::vector<std::shared_ptr<Piece>> pieces(count);
    for (size_t k = 0; k < count; ++k) {
        pieces[k] = std::make_shared<Piece>();
        pieces[k]->plainSize = std::min(pieceSize, total - k * pieceSize);
        pieces[k]->bytes = pipe_->spareStorage();
        sealing_.push_back(pieces[k]);
    }
    auto seal = [frame, head, key = transport_->send.key, first, total](size_t k, Piece& p) {
        size_t at = k * pieceSize;
        size_t size = std::min(pieceSize, total - at);
        size_t fromHead = at < head->size() ? std::min(size, head->size() - at) : 0;
        ByteView tail = frame->encodedTail();
        std::array<ByteView, 2> parts{
            ByteView(*head).subspan(std::min(at, head->size()), fromHead),
            tail.subspan(std::max(at, head->size()) - head->size(), size - fromHead)};
        NoiseCipherState cipher{key, first + k};
        if (p.bytes.size() < size + NoiseCipherState::tagSize) {
            p.bytes.resize(size + NoiseCipherState::tagSize);
        }
        try {
            if (first + k < first) {
                throw NoiseError(NoiseFailure::wrongState);
            }
            p.bytes.resize(cipher.encryptGathered({}, parts, p.bytes));
        } catch (const std::exception& e) {
            p.failure = e.what();
            p.bytes.clear();
        }
    };
    if (total <= inlineOpenSize) {
        for (size_t k = 0; k < count; ++k) {
            seal(k, *pieces[k]);
            pieces[k]->done = true;
        }
        sendSealed();
        return;
    }
    // A large frame is sealed here, piece by piece, each sent as soon as it is sealed; workers with
    // nothing else to do seal further pieces beside it. A busy pool costs the frame no hand-off.
    size_t waiting = 0;
    size_t helpers = 0;
    {
        std::lock_guard lock(inbox_->mutex);
        for (size_t k = 0; k < count; ++k) {
            inbox_->sealing.todo.emplace_back(pieces[k], [seal, k](Piece& p) { seal(k, p); });
        }
        waiting = inbox_->sealing.todo.size();
        helpers = inbox_->sealing.helpers;
    }
    for (; helpers + 1 < waiting && helpers < pieceWorkerCount(); ++helpers) {
        if (!addHelper(true, true)) {
            break;
        }
    }
    sealOnQueue();
}

void SecureChannel::sealOnQueue() {
    // Writing comes first: whatever is sealed at the front goes to the pipe before the queue seals
    // more, so that the workers' sealing overlaps the queue's writing. The queue seals a piece itself
    // only when no worker holds the next one to go, or while the pipe waits for room anyway.
    bool more = true;
    for (size_t n = 0; n < sealPerTurn; ++n) {
        sendSealed();
        if (closed_ || sealing_.empty()) {
            return;
        }
        auto next = pipe_->outboxBytes() > 0 ? inbox_->take(inbox_->sealing)
                                             : inbox_->take(inbox_->sealing, sealing_.front().get());
        if (!next) {
            // A worker holds the front: it has the queue go on once it is done.
            more = false;
            break;
        }
        next->second(*next->first);
        next->first->done.store(true);
    }
    sendSealed();
    if (!more) {
        return;
    }
    // The rest at the queue's next turn, so that what else waits on the queue is not held up for a
    // whole large frame.
    if (!closed_ && !sealTurnPosted_) {
        sealTurnPosted_ = true;
        asio::post(queue_, [weak = weak_from_this()] {
            if (auto self = weak.lock(); self && !self->closed_) {
                self->sealTurnPosted_ = false;
                self->sealOnQueue();
            }
        });
    }
}

void SecureChannel::sendSealed() {
    while (!closed_ && !sealing_.empty() && sealing_.front()->done.load()) {
        auto piece = std::move(sealing_.front());
        sealing_.pop_front();
        if (piece->failure) {
            end("encrypt: " + *piece->failure);
            return;
        }
        waiting_ -= std::min(waiting_.load(), piece->plainSize);
        pipe_->send(std::move(piece->bytes));
    }
    if (closing_ && sealing_.empty()) {
        end(std::nullopt);
        return;
    }
    sent();
}

void SecureChannel::sent() {
    if (closed_) {
        return;
    }
    outboxSeen_ = pipe_->outboxBytes();
    size_t unsent = unsentBytes();
    if (!backlogged_ && unsent > backlogLimit) {
        backlogged_ = true;
        onBacklog(true);
    } else if (backlogged_ && unsent <= backlogLimit / 4) {
        backlogged_ = false;
        onBacklog(false);
    }
}

void SecureChannel::close() {
    asio::post(queue_, [self = shared_from_this()] { self->closeWhenSent(); });
}

void SecureChannel::refuse(std::string reason) {
    asio::post(queue_, [self = shared_from_this(), reason = std::move(reason)] {
        if (!self->closed_) {
            self->refusing_ = true;
            self->end(reason);
        }
    });
}

void SecureChannel::closeWhenSent() {
    if (closed_ || closing_) {
        return;
    }
    // A frame given to `send` before `close` goes out, as one sealed on the queue always did, even
    // when its pieces are still being sealed on the workers. Nothing more is read or delivered.
    if (sealing_.empty() || pipeEnded_) {
        end(std::nullopt);
        return;
    }
    closing_ = shared_from_this();
    opening_.clear();
    std::lock_guard lock(inbox_->mutex);
    inbox_->opening.todo.clear();
}

void SecureChannel::end(std::optional<std::string> reason) {
    if (closed_) {
        return;
    }
    closed_ = true;
    // Whoever called holds the channel; this may be the last other hold.
    auto closing = std::move(closing_);
    inbox_->shut();
    opening_.clear();
    sealing_.clear();
    // A handshake that failed leaves nothing of the peer's claims behind.
    noise_.reset();
    if (!transport_) {
        peerKey_ = role_ == NoiseIK::Role::initiator ? peerKey_ : std::nullopt;
    }
    deadline_.cancel();
    waiting_ = 0;
    outboxSeen_ = 0;
    if (refusing_) {
        pipe_->refuse(reason.value_or(""));
    } else {
        pipe_->close();
    }
    Event event;
    event.kind = Event::Kind::closed;
    event.reason = std::move(reason);
    onEvent(event);
}

std::optional<X25519PublicKey> SecureChannel::peerKey() const {
    return peerKey_;
}

bool SecureChannel::isOpen() const {
    return transport_.has_value() && !closed_;
}

} // namespace welmo
