#include "term/client/TermConnection.hpp"

#include "platform/PeerCredentials.hpp"

#include <algorithm>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <thread>
#include <unistd.h>

namespace welmo {
namespace {

// The serial write queues "term.connection.write" are strands of one process-wide thread.
class WritePool {
  public:
    WritePool()
        : guard_(boost::asio::make_work_guard(io_)), thread_([this] {
              pthread_setname_np(pthread_self(), "term.conn.write");
              io_.run();
          }) {}
    ~WritePool() {
        // A peer that never makes room must not hold the process at its exit.
        io_.stop();
        thread_.join();
    }
    boost::asio::io_context& context() { return io_; }

  private:
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
    std::thread thread_;
};

WritePool& writePool() {
    static WritePool pool;
    return pool;
}

int duplicate(int fd) {
    return ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

} // namespace

std::optional<sockaddr_un> makeUnixSocketAddress(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path || path.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    return address;
}

TermConnection::TermConnection(int fd, Queue queue)
    : fd_(fd), queue_(std::move(queue)), strand_(boost::asio::make_strand(writePool().context())),
      writer_(writePool().context()), stall_(writePool().context()) {}

std::shared_ptr<TermConnection> TermConnection::make(int fd, Queue queue) {
    int writeFd = duplicate(fd);
    if (writeFd < 0) {
        ::close(fd);
        return nullptr;
    }
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::shared_ptr<TermConnection> c(new TermConnection(fd, std::move(queue)));
    boost::system::error_code ec;
    c->writer_.assign(writeFd, ec);
    if (ec) {
        ::close(writeFd);
        c->close();
        return nullptr;
    }
    return c;
}

std::shared_ptr<TermConnection> TermConnection::connect(const std::string& path, Queue queue) {
    auto address = makeUnixSocketAddress(path);
    if (!address) {
        return nullptr;
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return nullptr;
    }
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
    } while (rc != 0 && errno == EINTR);
    // Whoever listens there must be this user: anyone else could read what is typed.
    auto peer = rc == 0 ? platform::peerCredentials()->peerUser(fd) : std::nullopt;
    if (!peer || *peer != ::getuid()) {
        ::close(fd);
        return nullptr;
    }
    return make(fd, std::move(queue));
}

TermConnection::~TermConnection() {
    std::lock_guard lock(lock_);
    if (!started_ && !closed_) {
        ::close(fd_);
    }
}

void TermConnection::start() {
    {
        std::lock_guard lock(lock_);
        if (started_ || closed_) {
            return;
        }
        started_ = true;
    }
    readBuffer_.resize(kReadSize);
    reader_.emplace(queue_, fd_);
    armRead();
}

void TermConnection::armRead() {
    std::weak_ptr<TermConnection> weak = weak_from_this();
    reader_->async_wait(boost::asio::posix::stream_descriptor::wait_read,
                        [weak](boost::system::error_code ec) {
                            auto self = weak.lock();
                            if (!ec && self) {
                                self->readStep();
                            }
                        });
}

void TermConnection::readStep() {
    // A few reads at a time, so one busy peer cannot hold the queue from the others.
    for (int round = 0; round < 16; ++round) {
        if (isClosed()) {
            return;
        }
        ssize_t n = ::read(fd_, readBuffer_.data(), readBuffer_.size());
        if (n > 0) {
            auto frames = frames_.feed(ByteView(readBuffer_.data(), size_t(n)));
            if (frames_.failed) {
                close();
                return;
            }
            for (auto& frame : frames) {
                if (onFrame) {
                    onFrame(std::move(frame));
                }
                if (isClosed()) {
                    return;
                }
            }
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            armRead();
            return;
        }
        close();
        return;
    }
    std::weak_ptr<TermConnection> weak = weak_from_this();
    boost::asio::post(queue_, [weak] {
        if (auto self = weak.lock()) {
            self->readStep();
        }
    });
}

void TermConnection::send(const TermFrame& frame) {
    auto units = std::make_shared<Bytes>();
    if (!frame.appendWireUnits(*units)) {
        return;
    }
    sendEncoded(std::move(units));
}

void TermConnection::sendEncoded(std::shared_ptr<const Bytes> units) {
    bool overflow = false;
    {
        std::lock_guard lock(lock_);
        if (closed_ || failing_) {
            return;
        }
        queued_ += units->size();
        overflow = queued_ > kMaxQueuedBytes;
    }
    if (overflow) {
        writeFailed();
        return;
    }
    std::weak_ptr<TermConnection> weak = weak_from_this();
    boost::asio::post(strand_, [weak, units = std::move(units)]() mutable {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        self->pending_.push_back(std::move(units));
        if (!self->waiting_) {
            self->flush();
        }
    });
}

void TermConnection::flush() {
    while (!pending_.empty()) {
        if (isClosed()) {
            dropWrites();
            return;
        }
        iovec parts[64];
        int count = 0;
        size_t offset = frontOffset_;
        for (auto it = pending_.begin(); it != pending_.end() && count < 64; ++it) {
            parts[count].iov_base = const_cast<uint8_t*>((*it)->data() + offset);
            parts[count].iov_len = (*it)->size() - offset;
            offset = 0;
            ++count;
        }
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = size_t(count);
        ssize_t n = ::sendmsg(writer_.native_handle(), &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            {
                std::lock_guard lock(lock_);
                queued_ -= std::min(queued_, size_t(n));
            }
            size_t left = size_t(n);
            while (left > 0) {
                size_t rest = pending_.front()->size() - frontOffset_;
                if (left < rest) {
                    frontOffset_ += left;
                    break;
                }
                left -= rest;
                pending_.pop_front();
                frontOffset_ = 0;
            }
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            waitWritable();
            return;
        }
        writeFailed();
        return;
    }
}

void TermConnection::waitWritable() {
    waiting_ = true;
    uint64_t generation = ++waitGeneration_;
    std::weak_ptr<TermConnection> weak = weak_from_this();
    writer_.async_wait(boost::asio::posix::stream_descriptor::wait_write,
                       boost::asio::bind_executor(strand_, [weak, generation](boost::system::error_code ec) {
                           auto self = weak.lock();
                           if (!self || generation != self->waitGeneration_) {
                               return;
                           }
                           self->waiting_ = false;
                           self->stall_.cancel();
                           if (!ec) {
                               self->flush();
                           }
                       }));
    stall_.expires_after(stallTimeout);
    stall_.async_wait(boost::asio::bind_executor(strand_, [weak, generation](boost::system::error_code ec) {
        auto self = weak.lock();
        if (!ec && self && self->waiting_ && generation == self->waitGeneration_) {
            self->writeFailed();
        }
    }));
}

void TermConnection::writeFailed() {
    {
        std::lock_guard lock(lock_);
        if (closed_ || failing_) {
            return;
        }
        failing_ = true;
    }
    // Failures close on the read queue, where the owner hears of every other end too.
    boost::asio::post(queue_, [self = shared_from_this()] { self->close(); });
}

void TermConnection::dropWrites() {
    pending_.clear();
    frontOffset_ = 0;
    waiting_ = false;
    ++waitGeneration_;
    stall_.cancel();
    boost::system::error_code ignored;
    writer_.close(ignored);
}

void TermConnection::close() {
    bool started;
    {
        std::lock_guard lock(lock_);
        if (closed_) {
            return;
        }
        closed_ = true;
        started = started_;
    }
    // The peer sees the end at once, whichever queue releases the descriptors later.
    ::shutdown(fd_, SHUT_RDWR);
    if (started) {
        boost::asio::post(queue_, [self = shared_from_this()] {
            boost::system::error_code ignored;
            self->reader_->close(ignored);
        });
    } else {
        ::close(fd_);
    }
    boost::asio::post(strand_, [self = shared_from_this()] { self->dropWrites(); });
    if (onClose) {
        onClose();
    }
}

void TermConnection::settleWrites() {
    std::promise<void> done;
    boost::asio::post(writePool().context(), [&done] { done.set_value(); });
    done.get_future().wait();
}

bool TermConnection::isClosed() const {
    std::lock_guard lock(lock_);
    return closed_;
}

size_t TermConnection::queuedBytes() const {
    std::lock_guard lock(lock_);
    return queued_;
}

} // namespace welmo
