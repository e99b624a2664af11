// The receiving half of the channel: each sealed piece opened on a worker or on the queue, and
// delivered in order.

#include "RemoteCore/SecureChannel.hpp"
#include "RemoteCore/SecureChannelPieces.hpp"

#include <boost/asio/post.hpp>
#include <mutex>
#include <utility>

namespace welmo {

namespace asio = boost::asio;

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

} // namespace welmo
