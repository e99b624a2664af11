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
    std::mutex mutex;
    // The channel's queue until the channel ends or goes. Workers post only through it and hold no
    // queue of their own, so nothing reaches, or outlives, a loop whose channel is gone.
    std::optional<MessagePipe::Queue> queue;
    // A pass over the opened (or sealed) pieces is already posted and has not begun: a worker that
    // finishes a piece meanwhile posts nothing, so a run of pieces wakes the queue once, not once
    // each. The pass clears its flag before it looks, so a piece done after that posts again.
    std::atomic<bool> openedPosted{false};
    std::atomic<bool> sealedPosted{false};

    explicit Inbox(MessagePipe::Queue q) : queue(std::move(q)) {}
    bool isOpen() {
        std::lock_guard lock(mutex);
        return queue.has_value();
    }
    void shut() {
        std::lock_guard lock(mutex);
        queue.reset();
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
    openOnWorkers(std::move(piece), std::move(open));
    holdReadingWhileFull();
}

void SecureChannel::openOnWorkers(std::shared_ptr<Piece> piece, std::function<void(Piece&)> open) {
    std::weak_ptr<SecureChannel> weak = shared_from_this();
    submitPiece([inbox = inbox_, weak, piece = std::move(piece), open = std::move(open)] {
        if (!inbox->isOpen()) {
            return;
        }
        open(*piece);
        piece->done.store(true);
        if (inbox->openedPosted.exchange(true)) {
            return;
        }
        std::lock_guard lock(inbox->mutex);
        if (inbox->queue) {
            asio::post(*inbox->queue, [weak, inbox] {
                inbox->openedPosted.store(false);
                auto self = weak.lock();
                if (self && !self->closed_) {
                    self->deliverOpened();
                }
            });
        }
    });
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
    // Each piece its own job, reported as it is done: the first pieces go out while the rest are
    // sealed, and a large frame never holds every worker from the pieces other channels open.
    std::weak_ptr<SecureChannel> weak = shared_from_this();
    for (size_t k = 0; k < count; ++k) {
        submitPiece([inbox = inbox_, weak, piece = pieces[k], seal, k] {
            if (!inbox->isOpen()) {
                return;
            }
            seal(k, *piece);
            piece->done.store(true);
            if (inbox->sealedPosted.exchange(true)) {
                return;
            }
            std::lock_guard lock(inbox->mutex);
            if (inbox->queue) {
                asio::post(*inbox->queue, [weak, inbox] {
                    inbox->sealedPosted.store(false);
                    auto self = weak.lock();
                    if (self && !self->closed_) {
                        self->sendSealed();
                    }
                });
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
