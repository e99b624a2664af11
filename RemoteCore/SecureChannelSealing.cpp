// The sending half of the channel: each frame sealed into pieces on the workers or the queue, and
// sent in order within the bound on unsent bytes.

#include "RemoteCore/NoiseFailure.hpp"
#include "RemoteCore/PieceWorkers.hpp"
#include "RemoteCore/SecureChannel.hpp"
#include "RemoteCore/SecureChannelPieces.hpp"

#include <array>
#include <boost/asio/post.hpp>
#include <mutex>
#include <utility>
#include <vector>

namespace welmo {

namespace asio = boost::asio;

namespace {

// What a piece of this many plain bytes takes in the pipe's outbox, at most.
size_t heldForPiece(size_t plain) {
    return plain + NoiseCipherState::tagSize + MessagePipe::outboxPerMessage;
}

// What the pieces of an encoded frame of this size take in the pipe's outbox, at most.
size_t heldForFrame(size_t size) {
    size_t pieces = (size + SecureChannel::pieceSize - 1) / SecureChannel::pieceSize;
    return size + pieces * heldForPiece(0);
}

} // namespace

void SecureChannel::send(TermFrame frame) {
    // Encoded here, so that what it adds to the unsent bytes is known before it is queued.
    auto head = std::make_shared<const Bytes>(frame.encodedHead());
    size_t held = heldForFrame(head->size() + frame.encodedTail().size());
    if (overflowing_) {
        return;
    }
    // Checked and added as one step: two senders cannot both take the last room.
    size_t unsent = unsent_.load();
    do {
        if (unsent + held > maxUnsent) {
            overflowing_ = true;
            asio::post(queue_, [weak = weak_from_this()] {
                if (auto self = weak.lock()) {
                    self->end("send: peer not reading");
                }
            });
            return;
        }
    } while (!unsent_.compare_exchange_weak(unsent, unsent + held));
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
        release(heldForFrame(total));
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
        // The piece is counted as waiting until the pipe's outbox counts it: a sender in between
        // sees it once, never not at all.
        handing_ = true;
        pipe_->send(std::move(piece->bytes));
        handing_ = false;
        noteOutbox();
        release(heldForPiece(piece->plainSize));
    }
    if (closing_ && sealing_.empty()) {
        end(std::nullopt);
        return;
    }
    sent();
}

void SecureChannel::noteOutbox() {
    size_t outbox = pipe_->outboxBytes();
    // Unsigned: a shrunk outbox adds the difference's wrap-around, which takes it off.
    unsent_ += outbox - outboxSeen_;
    outboxSeen_ = outbox;
}

void SecureChannel::release(size_t bytes) {
    size_t unsent = unsent_.load();
    while (!unsent_.compare_exchange_weak(unsent, unsent - std::min(unsent, bytes))) {
    }
}

void SecureChannel::sent() {
    if (closed_) {
        return;
    }
    noteOutbox();
    if (handing_) {
        // The piece being handed over is counted twice until the handing is done.
        return;
    }
    size_t unsent = unsentBytes();
    if (!backlogged_ && unsent > backlogLimit) {
        backlogged_ = true;
        onBacklog(true);
    } else if (backlogged_ && unsent <= backlogLimit / 4) {
        backlogged_ = false;
        onBacklog(false);
    }
}

} // namespace welmo
