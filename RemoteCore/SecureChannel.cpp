/*
 * Runs a Noise IK handshake over a message pipe, then carries sealed frames on it. start wires the
 * pipe's callbacks through weak pointers and arms a deadline for the handshake. The initiator
 * writes the first message once the pipe is ready; the responder reads it, asks authorize for a
 * reply and answers, and each side reports ready once it holds transport keys. Sealing and opening
 * run on worker helpers through the shared inbox, and their results are collected back on the
 * queue; close and refuse are posted there, and end tears everything down once.
 */
#include "RemoteCore/SecureChannel.hpp"

#include "RemoteCore/PieceWorkers.hpp"
#include "RemoteCore/SecureChannelPieces.hpp"

#include <boost/asio/post.hpp>
#include <mutex>
#include <utility>

namespace welmo {

namespace asio = boost::asio;

namespace {

ByteView prologueBytes() {
    return bytesOf(SecureChannel::prologue);
}

} // namespace

SecureChannel::SecureChannel(std::shared_ptr<MessagePipe> pipe, NoiseIK::Role role, X25519PrivateKey ownKey,
                             std::optional<X25519PublicKey> peerKey, MessagePipe::Queue queue)
    : pipe_(std::move(pipe)), queue_(queue), role_(role), peerKey_(peerKey),
      inbox_(std::make_shared<Inbox>(queue)), pausable_(pipe_->canPause()), deadline_(queue) {
    // The handshake state is built from the role, own key, the peer key an initiator must know
    // beforehand, and the shared prologue.
    noise_.emplace(role, std::move(ownKey), peerKey, prologueBytes());
}

SecureChannel::~SecureChannel() {
    // Helpers on the workers hold the inbox, not the channel, so it is shut here for them to see.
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
    // The deadline ends the channel only if no transport keys exist when it fires; a cancel
    // reaches the handler as an error and does nothing.
    deadline_.expires_after(handshakeTime);
    deadline_.async_wait([weak](const boost::system::error_code& ec) {
        auto self = weak.lock();
        if (!ec && self && !self->transport_) {
            self->end("handshake: timed out");
        }
    });
    // Every callback holds the channel weakly, so a pipe that outlives the channel drops its
    // events instead of keeping it alive.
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
    // Only an initiator still at step 0 writes, so a repeated ready report, or one after the end,
    // sends nothing.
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
    // Message A reveals the peer's static key; authorize decides from that key and the peer's
    // hello whether to answer, and its reply rides in message B.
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
        // Message B goes to the pipe before the transport keys are kept, then ready carries the
        // peer's hello.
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

bool SecureChannel::addHelper(bool sealing, bool onlyIfIdle) {
    // Counted before submitting, so the lane never looks idle while a helper is on its way; a
    // declined submission undoes the count.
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
                // The count drops under the same lock that found the lane empty or the inbox shut.
                if (!inbox->queue || lane.todo.empty()) {
                    --lane.helpers;
                    return;
                }
                next = std::move(lane.todo.front());
                lane.todo.pop_front();
            }
            // The work runs outside the lock; done is set afterwards for the queue side to find
            // finished pieces.
            next->second(*next->first);
            next->first->done.store(true);
            next.reset();
            // At most one wake-up per lane is pending: if one is already posted, it will collect
            // this piece too.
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
    // The handshake state and the hello are no longer needed once transport keys exist.
    noise_.reset();
    hello_.clear();
    deadline_.cancel();
    Event event;
    event.kind = Event::Kind::ready;
    event.peerHello = std::move(peerHello);
    onEvent(event);
}

void SecureChannel::close() {
    // Posted so close works from any thread; the task holds the channel until it runs.
    asio::post(queue_, [self = shared_from_this()] { self->closeWhenSent(); });
}

void SecureChannel::refuse(std::string reason) {
    asio::post(queue_, [self = shared_from_this(), reason = std::move(reason)] {
        if (!self->closed_) {
            // Makes end refuse the pipe with this reason instead of closing it.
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
    // closing_ keeps the channel alive until the pending seals go out; pending opens are dropped,
    // in the inbox too.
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
        // An initiator keeps the key it was given; a responder forgets the one read from an
        // unfinished handshake.
        peerKey_ = role_ == NoiseIK::Role::initiator ? peerKey_ : std::nullopt;
    }
    deadline_.cancel();
    unsent_ = 0;
    outboxSeen_ = 0;
    if (refusing_) {
        pipe_->refuse(reason.value_or(""));
    } else {
        pipe_->close();
    }
    Event event;
    event.kind = Event::Kind::closed;
    event.reason = std::move(reason);
    // closed is reported once, after the pipe has been told.
    onEvent(event);
}

std::optional<X25519PublicKey> SecureChannel::peerKey() const {
    return peerKey_;
}

bool SecureChannel::isOpen() const {
    // A channel draining its seals after close still counts as open.
    return transport_.has_value() && !closed_;
}

} // namespace welmo
