#include "RemoteCore/TCPPipe.hpp"

#include <algorithm>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/completion_condition.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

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
                still->readHeader();
            }
        }
    };
    if (!connectTo_) {
        error_code ignored;
        socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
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
            self->socket_.set_option(asio::ip::tcp::no_delay(true));
            open();
        }
    }));
}

void TCPPipe::readHeader() {
    if (paused_) {
        stalled_ = true;
        return;
    }
    if (headerHave_ == sizeof header_) {
        // The whole header came with the last body: no wait.
        headerHave_ = 0;
        uint32_t n = uint32_t(header_[0]) << 24 | uint32_t(header_[1]) << 16 | uint32_t(header_[2]) << 8 |
                     uint32_t(header_[3]);
        if (n == 0 || n > maxMessage) {
            finish("bad length");
            return;
        }
        readBody(n);
        return;
    }
    std::weak_ptr<TCPPipe> weak = shared_from_this();
    asio::async_read(socket_, asio::buffer(header_ + headerHave_, sizeof header_ - headerHave_),
                     asio::bind_executor(queue_, [weak](const error_code& ec, size_t got) {
                         auto self = weak.lock();
                         if (!self || self->done_) {
                             return;
                         }
                         self->headerHave_ += got;
                         if (ec) {
                             if (ec == asio::error::eof) {
                                 // Between two messages the peer may end the stream; inside a header not.
                                 self->finish(self->headerHave_ == 0
                                                  ? std::nullopt
                                                  : std::optional<std::string>("short read"));
                             } else {
                                 self->finish(ec.message());
                             }
                             return;
                         }
                         self->readHeader();
                     }));
}

void TCPPipe::readBody(uint32_t length) {
    if (!spare_.empty()) {
        // The largest, so that as little as possible is zero-filled: only what grows beyond the
        // storage's last size is.
        auto largest = std::max_element(spare_.begin(), spare_.end(),
                                        [](const Bytes& a, const Bytes& b) { return a.size() < b.size(); });
        body_ = std::move(*largest);
        spare_.erase(largest);
    }
    body_.resize(length);
    // The body and as much of the next header as has already come, in one receive: a stream of
    // small messages then costs one wait per message, not two.
    std::array<asio::mutable_buffer, 2> into{asio::buffer(body_), asio::buffer(header_)};
    // The body's wait holds the pipe: a message under way is delivered.
    asio::async_read(
        socket_, into, asio::transfer_at_least(length),
        asio::bind_executor(queue_, [self = shared_from_this()](const error_code& ec, size_t got) {
            if (self->done_) {
                return;
            }
            if (ec) {
                self->finish(ec == asio::error::eof ? std::string("short read") : ec.message());
                return;
            }
            self->headerHave_ = got - self->body_.size();
            self->message_(std::exchange(self->body_, {}));
            if (!self->done_) {
                self->readHeader();
            }
        }));
}

void TCPPipe::pauseReading(bool paused) {
    paused_ = paused;
    if (!paused && stalled_ && !done_) {
        stalled_ = false;
        readHeader();
    }
}

void TCPPipe::recycle(Bytes storage) {
    // A channel hands back the pieces it held in a run, up to sixteen: keeping as many means a
    // large transfer reads into zero-filled storage only at its start, for at most about 1 MB kept.
    // Storage of a piece's size only: a peer sending larger messages does not make the pipe keep
    // sixteen of them.
    if (spare_.size() < 16 && storage.capacity() > 0 && storage.capacity() <= 64 * 1024) {
        spare_.push_back(std::move(storage));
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
    for (const auto* list : {&spare_, &sentSpare_}) {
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
    if (writing_ == 0) {
        writeQueued();
    }
}

void TCPPipe::writeQueued() {
    // Every queued message in one gather write, each length beside its body: no copy, and one
    // send for a run of messages queued together.
    std::vector<asio::const_buffer> buffers;
    buffers.reserve(2 * outbox_.size());
    for (const auto& out : outbox_) {
        buffers.push_back(asio::buffer(out.length));
        buffers.push_back(asio::buffer(out.body));
    }
    writing_ = outbox_.size();
    std::weak_ptr<TCPPipe> weak = shared_from_this();
    asio::async_write(socket_, std::move(buffers),
                      asio::bind_executor(queue_, [weak](const error_code& ec, size_t) {
                          auto self = weak.lock();
                          if (!self || self->done_) {
                              return;
                          }
                          if (ec) {
                              self->finish("send: " + ec.message());
                              return;
                          }
                          for (size_t i = 0; i < self->writing_; ++i) {
                              auto& body = self->outbox_.front().body;
                              self->outboxBytes_ -= 4 + body.size();
                              // As many as a frame's pieces, of a piece's size at most.
                              if (self->sentSpare_.size() < 24 && body.capacity() <= 64 * 1024) {
                                  self->sentSpare_.push_back(std::move(body));
                              }
                              self->outbox_.pop_front();
                          }
                          self->writing_ = 0;
                          if (!self->outbox_.empty()) {
                              self->writeQueued();
                          }
                          self->onSent_();
                      }));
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
