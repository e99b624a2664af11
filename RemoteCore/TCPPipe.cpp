#include "RemoteCore/TCPPipe.hpp"

#include <algorithm>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/completion_condition.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <cstring>
#include <span>

namespace welmo {

namespace asio = boost::asio;
using boost::system::error_code;

TCPPipe::TCPPipe(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}

std::shared_ptr<TCPPipe> TCPPipe::make(asio::ip::tcp::socket socket) {
    return std::make_shared<TCPPipe>(std::move(socket));
}

std::shared_ptr<TCPPipe> TCPPipe::connecting(Queue queue, asio::ip::tcp::endpoint endpoint) {
    auto pipe = std::make_shared<TCPPipe>(asio::ip::tcp::socket(queue));
    pipe->connectTo_ = endpoint;
    return pipe;
}

void TCPPipe::start(Queue queue, Ready ready, Message message, Closed closed) {
    queue_ = queue;
    ready_ = std::move(ready);
    message_ = std::move(message);
    closed_ = std::move(closed);
    std::weak_ptr<TCPPipe> weak = shared_from_this();
    auto open = [weak] {
        if (auto self = weak.lock(); self && !self->done_) {
            self->ready_();
            if (auto still = weak.lock()) {
                still->readOn();
            }
        }
    };
    if (!connectTo_) {
        error_code ignored;
        socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
        socket_.non_blocking(true, ignored);
        asio::post(queue_, open);
        return;
    }
    socket_.async_connect(*connectTo_, asio::bind_executor(queue_, [weak, open](const error_code& ec) {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        if (ec) {
            self->finish(ec.message());
        } else {
            error_code ignored;
            self->socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
            self->socket_.non_blocking(true, ignored);
            open();
        }
    }));
}

TCPFrameReader::Step TCPFrameReader::next(Bytes& message) {
    if (!in_) {
        in_.reset(new uint8_t[readAhead]);
    }
    for (;;) {
        if (!inBody_) {
            if (inEnd_ - inStart_ < 4) {
                return Step::needBytes;
            }
            const uint8_t* h = in_.get() + inStart_;
            uint32_t n = uint32_t(h[0]) << 24 | uint32_t(h[1]) << 16 | uint32_t(h[2]) << 8 | uint32_t(h[3]);
            if (n == 0 || n > MessagePipe::maxMessage) {
                return Step::badLength;
            }
            inStart_ += 4;
            takeBody(n);
        } else if (inStart_ < inEnd_ || bodyHave_ == body_.size()) {
            size_t take = std::min(body_.size() - bodyHave_, inEnd_ - inStart_);
            std::memcpy(body_.data() + bodyHave_, in_.get() + inStart_, take);
            bodyHave_ += take;
            inStart_ += take;
            if (bodyHave_ == body_.size()) {
                inBody_ = false;
                message = std::exchange(body_, {});
                return Step::message;
            }
        } else {
            return Step::needBytes;
        }
    }
}

std::array<std::span<uint8_t>, 2> TCPFrameReader::space() {
    if (!in_) {
        in_.reset(new uint8_t[readAhead]);
    }
    if (inStart_ == inEnd_) {
        inStart_ = inEnd_ = 0;
    } else if (inStart_ > 0) {
        std::memmove(in_.get(), in_.get() + inStart_, inEnd_ - inStart_);
        inEnd_ -= inStart_;
        inStart_ = 0;
    }
    // Between messages the body is handed on and its storage gone: no place in it, not even an
    // offset into nothing.
    std::span<uint8_t> rest = inBody_ ? std::span<uint8_t>(body_).subspan(bodyHave_) : std::span<uint8_t>();
    return {rest, std::span<uint8_t>(in_.get() + inEnd_, readAhead - inEnd_)};
}

void TCPFrameReader::received(size_t got) {
    size_t toBody = inBody_ ? std::min(got, body_.size() - bodyHave_) : 0;
    bodyHave_ += toBody;
    inEnd_ += got - toBody;
}

void TCPFrameReader::takeBody(uint32_t length) {
    if (!spare.empty()) {
        // The largest, so that as little as possible is zero-filled: only what grows beyond the
        // storage's last size is.
        auto largest = std::max_element(spare.begin(), spare.end(),
                                        [](const Bytes& a, const Bytes& b) { return a.size() < b.size(); });
        body_ = std::move(*largest);
        spare.erase(largest);
    }
    body_.resize(length);
    bodyHave_ = 0;
    inBody_ = true;
}

void TCPPipe::readOn() {
    if (done_ || readWaiting_) {
        return;
    }
    // A message handed on may end the pipe, or its owner's last hold of it.
    auto self = shared_from_this();
    for (;;) {
        // What has come already, first.
        if (!reader_.inBody() && paused_) {
            stalled_ = true;
            return;
        }
        Bytes message;
        auto step = reader_.next(message);
        if (step == TCPFrameReader::Step::badLength) {
            finish("bad length");
            return;
        }
        if (step == TCPFrameReader::Step::message) {
            message_(std::move(message));
            if (done_) {
                return;
            }
            continue;
        }
        // Then the socket: the rest of a body straight into it, and what follows into the
        // read-ahead, in one read.
        auto space = reader_.space();
        std::array<asio::mutable_buffer, 2> into{asio::buffer(space[0].data(), space[0].size()),
                                                 asio::buffer(space[1].data(), space[1].size())};
        error_code ec;
        size_t got = socket_.read_some(into, ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again) {
            readWaiting_ = true;
            std::weak_ptr<TCPPipe> weak = self;
            socket_.async_wait(asio::ip::tcp::socket::wait_read,
                               asio::bind_executor(queue_, [weak](const error_code& waited) {
                                   auto pipe = weak.lock();
                                   if (!pipe || pipe->done_) {
                                       return;
                                   }
                                   pipe->readWaiting_ = false;
                                   if (waited) {
                                       pipe->finish(waited.message());
                                       return;
                                   }
                                   pipe->readOn();
                               }));
            return;
        }
        if (ec) {
            if (ec == asio::error::eof) {
                // Between two messages the peer may end the stream; inside one not.
                finish(reader_.betweenMessages() ? std::nullopt : std::optional<std::string>("short read"));
            } else {
                finish(ec.message());
            }
            return;
        }
        reader_.received(got);
    }
}

void TCPPipe::pauseReading(bool paused) {
    paused_ = paused;
    if (!paused && stalled_ && !done_) {
        stalled_ = false;
        readOn();
    }
}

void TCPPipe::recycle(Bytes storage) {
    // A channel hands back the pieces it held in a run, up to sixteen: keeping as many means a
    // large transfer reads into zero-filled storage only at its start, for at most about 1 MB kept.
    // Storage of a piece's size only: a peer sending larger messages does not make the pipe keep
    // sixteen of them.
    if (reader_.spare.size() < 16 && storage.capacity() > 0 && storage.capacity() <= 64 * 1024) {
        reader_.spare.push_back(std::move(storage));
    }
}

Bytes TCPPipe::spareStorage() {
    if (sentSpare_.empty()) {
        return {};
    }
    Bytes storage = std::move(sentSpare_.back());
    sentSpare_.pop_back();
    return storage;
}

size_t TCPPipe::keptBytes() const {
    size_t kept = 0;
    for (const auto* list : {&reader_.spare, &sentSpare_}) {
        for (const auto& storage : *list) {
            kept += storage.capacity();
        }
    }
    return kept;
}

void TCPPipe::send(Bytes bytes) {
    if (done_) {
        return;
    }
    if (overflowing_) {
        return;
    }
    if (outboxBytes_ + bytes.size() > maxOutbox) {
        // Ended from the queue, not from inside the sender's call.
        overflowing_ = true;
        asio::post(queue_, [weak = weak_from_this()] {
            if (auto self = weak.lock()) {
                self->finish("send: peer not reading");
            }
        });
        return;
    }
    uint32_t n = uint32_t(bytes.size());
    outboxBytes_ += 4 + bytes.size();
    outbox_.push_back({{uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)}, std::move(bytes)});
    if (!writeWaiting_ && !writingNow_) {
        writeOn();
    }
}

void TCPPipe::writeOn() {
    // As many queued messages as one gather write takes, each length beside its body: no copy,
    // and one send for a run of messages queued together.
    constexpr size_t perWrite = 32;
    bool tookSome = false;
    writingNow_ = true;
    while (!done_ && !outbox_.empty()) {
        std::array<asio::const_buffer, 2 * perWrite> buffers;
        size_t count = 0;
        size_t skip = frontWritten_;
        for (auto it = outbox_.begin(); it != outbox_.end() && count < buffers.size(); ++it) {
            for (asio::const_buffer part : {asio::buffer(it->length), asio::buffer(it->body)}) {
                // A front message begun in an earlier write adds its body alone, so a length may
                // take the last place: its body waits for the next write.
                if (count == buffers.size()) {
                    break;
                }
                if (skip >= part.size()) {
                    skip -= part.size();
                    continue;
                }
                buffers[count++] = part + skip;
                skip = 0;
            }
        }
        error_code ec;
        size_t wrote = socket_.write_some(std::span(buffers.data(), count), ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again) {
            writeWaiting_ = true;
            std::weak_ptr<TCPPipe> weak = shared_from_this();
            socket_.async_wait(asio::ip::tcp::socket::wait_write,
                               asio::bind_executor(queue_, [weak](const error_code& waited) {
                                   auto self = weak.lock();
                                   if (!self || self->done_) {
                                       return;
                                   }
                                   self->writeWaiting_ = false;
                                   if (waited) {
                                       self->finish("send: " + waited.message());
                                       return;
                                   }
                                   self->writeOn();
                               }));
            break;
        }
        if (ec) {
            // Ended from the queue, not from inside the sender's call; nothing more is written.
            writeWaiting_ = true;
            asio::post(queue_, [weak = weak_from_this(), why = "send: " + ec.message()] {
                if (auto self = weak.lock()) {
                    self->finish(why);
                }
            });
            break;
        }
        frontWritten_ += wrote;
        while (!outbox_.empty() && frontWritten_ >= 4 + outbox_.front().body.size()) {
            auto& body = outbox_.front().body;
            frontWritten_ -= 4 + body.size();
            outboxBytes_ -= 4 + body.size();
            // As many as a frame's pieces, of a piece's size at most.
            if (sentSpare_.size() < 24 && body.capacity() <= 64 * 1024) {
                sentSpare_.push_back(std::move(body));
            }
            outbox_.pop_front();
            tookSome = true;
        }
    }
    writingNow_ = false;
    if (tookSome && !done_) {
        onSent_();
    }
}

void TCPPipe::close() {
    finish(std::nullopt);
}

void TCPPipe::refuse(const std::string& reason) {
    finish(reason, true);
}

void TCPPipe::finish(std::optional<std::string> reason, bool reset) {
    if (done_) {
        return;
    }
    done_ = true;
    error_code ignored;
    if (reset) {
        socket_.set_option(asio::socket_base::linger(true, 0), ignored);
    } else {
        socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    }
    socket_.close(ignored);
    auto closed = std::move(closed_);
    closed_ = [](std::optional<std::string>) {};
    if (closed) {
        closed(std::move(reason));
    }
}

} // namespace welmo
