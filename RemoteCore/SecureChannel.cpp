#include "RemoteCore/SecureChannel.hpp"

#include "RemoteCore/NoiseFailure.hpp"
#include "RemoteCore/PieceWorkers.hpp"

#include <array>
#include <boost/asio/post.hpp>
#include <mutex>

namespace welmo {

namespace asio = boost::asio;

namespace {

ByteView prologueBytes() {
    return bytesOf(SecureChannel::prologue);
}

} // namespace

SecureChannel::SecureChannel(std::shared_ptr<MessagePipe> pipe, NoiseIK::Role role, X25519PrivateKey ownKey,
                             std::optional<X25519PublicKey> peerKey, MessagePipe::Queue queue)
    : pipe_(std::move(pipe)), queue_(queue), role_(role), peerKey_(peerKey), deadline_(queue) {
    noise_.emplace(role, std::move(ownKey), peerKey, prologueBytes());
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
                self->end(std::move(reason));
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
    if (closed_) {
        return;
    }
    if (transport_) {
        size_t plainSize = 0;
        try {
            plainSize = transport_->receive.decryptInPlace({}, message);
        } catch (const std::exception& e) {
            end(e.what());
            return;
        }
        auto frames = reader_.feed(ByteView(message).first(plainSize));
        if (reader_.failed) {
            end("bad frame");
            return;
        }
        for (auto& frame : frames) {
            if (closed_) {
                return;
            }
            Event event;
            event.kind = Event::Kind::frame;
            event.frame = std::move(frame);
            onEvent(event);
        }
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
    std::weak_ptr<SecureChannel> weak = shared_from_this();
    asio::post(queue_, [weak, frame = std::move(frame)] {
        if (auto self = weak.lock()) {
            self->sendNow(frame);
        }
    });
}

void SecureChannel::sendNow(const TermFrame& frame) {
    if (!transport_ || closed_) {
        return;
    }
    // Each piece is sealed straight from the frame into the message the pipe sends, with no copy
    // first. Every piece has its own nonce, so the pieces of a large frame are sealed side by side
    // and then sent in order.
    Bytes head = frame.encodedHead();
    ByteView tail = frame.encodedTail();
    size_t total = head.size() + tail.size();
    size_t count = (total + pieceSize - 1) / pieceSize;
    uint64_t first = transport_->send.n;
    std::vector<Bytes> sealed(count);
    std::optional<std::string> failure;
    std::mutex failureMutex;
    runPieces(count, [&](size_t k) {
        size_t at = k * pieceSize;
        size_t size = std::min(pieceSize, total - at);
        size_t fromHead = at < head.size() ? std::min(size, head.size() - at) : 0;
        std::array<ByteView, 2> parts{ByteView(head).subspan(std::min(at, head.size()), fromHead),
                                      tail.subspan(std::max(at, head.size()) - head.size(), size - fromHead)};
        NoiseCipherState cipher{transport_->send.key, first + k};
        Bytes piece(size + NoiseCipherState::tagSize);
        try {
            if (first + k < first) {
                throw NoiseError(NoiseFailure::wrongState);
            }
            piece.resize(cipher.encryptGathered({}, parts, piece));
        } catch (const std::exception& e) {
            std::lock_guard lock(failureMutex);
            failure = failure.value_or(e.what());
            return;
        }
        sealed[k] = std::move(piece);
    });
    if (failure) {
        end("encrypt: " + *failure);
        return;
    }
    transport_->send.n = first + count;
    for (auto& piece : sealed) {
        pipe_->send(std::move(piece));
    }
}

void SecureChannel::close() {
    asio::post(queue_, [self = shared_from_this()] { self->end(std::nullopt); });
}

void SecureChannel::end(std::optional<std::string> reason) {
    if (closed_) {
        return;
    }
    closed_ = true;
    // A handshake that failed leaves nothing of the peer's claims behind.
    noise_.reset();
    if (!transport_) {
        peerKey_ = role_ == NoiseIK::Role::initiator ? peerKey_ : std::nullopt;
    }
    deadline_.cancel();
    pipe_->close();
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
