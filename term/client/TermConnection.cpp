#include "term/client/TermConnection.hpp"

#include "platform/PeerCredentials.hpp"
#include "term/client/ReadChunks.hpp"

#include <algorithm>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <thread>
#include <unistd.h>

namespace welmo {
namespace {

using Descriptor = boost::asio::posix::stream_descriptor;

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

} // namespace

struct TermConnection::Writer : std::enable_shared_from_this<Writer> {
    Writer(Queue readQueue)
        : queue(std::move(readQueue)), strand(boost::asio::make_strand(writePool().context())),
          watch(writePool().context()), stall(writePool().context()) {}
    ~Writer() {
        unwatch();
        if (fd >= 0) {
            ::close(fd);
        }
    }

    // Shared by both halves, under `lock`.
    std::mutex lock;
    bool closed = false;
    bool started = false;
    bool failing = false; // a close is on its way to the read queue
    size_t queued = 0;
    bool roomWanted = false; // the queue went past the backlog: the owner hears when it drains
    std::chrono::milliseconds stallTimeout = kStallTimeout;
    Queue queue;
    std::weak_ptr<TermConnection> owner;

    // The writer's own descriptor of the socket, so a close on the read side never leaves it
    // writing to a number reused elsewhere. Written on the strand, or under `lock` by the sender
    // while nothing is queued; closed only on the strand once `closed` is set.
    int fd = -1;

    // Only on the strand.
    boost::asio::strand<boost::asio::io_context::executor_type> strand;
    // The socket watched for room, only while a write waits for it: watched all the time, it
    // would wake the write thread for every byte the peer sends.
    Descriptor watch;
    boost::asio::steady_timer stall;
    std::deque<std::shared_ptr<const Bytes>> pending;
    size_t frontOffset = 0;
    bool waiting = false;
    uint64_t waitGeneration = 0;
    // Since when the peer has taken nothing while bytes wait for it.
    std::optional<std::chrono::steady_clock::time_point> stalledSince;

    // Who waits for the queue to empty; run on the read queue.
    std::function<void()> drained;

    bool isClosed() {
        std::lock_guard guard(lock);
        return closed;
    }

    // Under `lock`.
    void tellDrainedLocked() {
        if (!drained || queued > 0 || closed || failing) {
            return;
        }
        boost::asio::post(queue, [owner = owner, then = std::move(drained)] {
            if (auto connection = owner.lock(); connection && !connection->isClosed()) {
                then();
            }
        });
        drained = nullptr;
    }

    void enqueue(std::shared_ptr<const Bytes> units) {
        std::unique_lock guard(lock);
        if (closed || failing) {
            return;
        }
        // Nothing waits: the socket takes what it can at once, on the sender's thread, rather than
        // wake the write thread for each frame.
        size_t written = 0;
        if (queued == 0) {
            ssize_t n = sendNow(units->data(), units->size());
            if (n < 0) {
                guard.unlock();
                failed();
                return;
            }
            written = size_t(n);
            if (written == units->size()) {
                return;
            }
        }
        queued += units->size() - written;
        if (queued > kMaxQueuedBytes) {
            guard.unlock();
            failed();
            return;
        }
        roomWanted = roomWanted || queued > kBacklogBytes;
        // Posted under the lock, so the strand takes the rest of a frame begun here before any
        // frame another sender queues after it. With nothing queued before, nothing is pending on
        // the strand once this runs there.
        boost::asio::post(strand, [self = shared_from_this(), units = std::move(units), written]() mutable {
            if (self->pending.empty()) {
                self->frontOffset = written;
            }
            self->pending.push_back(std::move(units));
            if (!self->waiting) {
                self->flush();
            }
        });
    }

    // One non-blocking write; what the socket took (0 when it has no room), or -1 when it is broken.
    ssize_t sendNow(const uint8_t* data, size_t size) {
        while (true) {
            ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                return n;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
        }
    }

    void flush() {
        while (!pending.empty()) {
            if (isClosed()) {
                drop();
                return;
            }
            // Small writes: the system frees a peer's share of the socket only once the peer has
            // read a whole write, and a slow peer must show its progress well within the stall time.
            iovec parts[64];
            int count = 0;
            size_t offset = frontOffset;
            size_t room = kWriteSize;
            for (auto it = pending.begin(); it != pending.end() && count < 64 && room > 0; ++it) {
                size_t length = std::min((*it)->size() - offset, room);
                parts[count].iov_base = const_cast<uint8_t*>((*it)->data() + offset);
                parts[count].iov_len = length;
                room -= length;
                offset = 0;
                ++count;
            }
            msghdr message{};
            message.msg_iov = parts;
            message.msg_iovlen = size_t(count);
            ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                consume(size_t(n));
                stalledSince.reset();
                continue;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                waitWritable();
                return;
            }
            failed();
            return;
        }
    }

    void consume(size_t n) {
        bool room = false;
        {
            std::lock_guard guard(lock);
            queued -= std::min(queued, n);
            tellDrainedLocked();
            if (roomWanted && queued <= kBacklogBytes / 2) {
                roomWanted = false;
                room = !closed && !failing;
            }
        }
        if (room) {
            boost::asio::post(queue, [owner = owner] {
                auto connection = owner.lock();
                if (connection && !connection->isClosed() && connection->onRoom) {
                    connection->onRoom();
                }
            });
        }
        while (n > 0) {
            size_t rest = pending.front()->size() - frontOffset;
            if (n < rest) {
                frontOffset += n;
                return;
            }
            n -= rest;
            pending.pop_front();
            frontOffset = 0;
        }
    }

    // Waits for room: the socket turning writable, or, since that needs most of the socket's
    // buffer read, a retry a few times per stall time. Only a peer that takes nothing for the
    // whole stall time is stalled; one that reads slowly is kept.
    void waitWritable() {
        auto now = std::chrono::steady_clock::now();
        std::chrono::milliseconds timeout;
        {
            std::lock_guard guard(lock);
            timeout = stallTimeout;
        }
        if (!stalledSince) {
            stalledSince = now;
        } else if (now - *stalledSince >= timeout) {
            failed();
            return;
        }
        boost::system::error_code ec;
        if (!watch.is_open()) {
            watch.assign(fd, ec);
        }
        if (ec) {
            failed();
            return;
        }
        waiting = true;
        uint64_t generation = ++waitGeneration;
        auto self = shared_from_this();
        watch.async_wait(Descriptor::wait_write,
                         boost::asio::bind_executor(strand, [self, generation](boost::system::error_code ec) {
                             if (generation != self->waitGeneration) {
                                 return;
                             }
                             self->waiting = false;
                             ++self->waitGeneration;
                             self->stall.cancel();
                             self->unwatch();
                             if (!ec) {
                                 self->flush();
                             }
                         }));
        auto retry = std::max(timeout / 4, std::chrono::milliseconds(1));
        stall.expires_after(
            std::min<std::chrono::steady_clock::duration>(retry, *stalledSince + timeout - now));
        stall.async_wait(boost::asio::bind_executor(strand, [self, generation](boost::system::error_code ec) {
            if (ec || !self->waiting || generation != self->waitGeneration) {
                return;
            }
            self->waiting = false;
            ++self->waitGeneration;
            self->unwatch();
            self->flush();
        }));
    }

    // Failures close on the read queue, where the owner hears of every other end too. Posted
    // under the lock: once close() has returned nothing more reaches a queue its owner may end.
    void failed() {
        std::lock_guard guard(lock);
        if (closed || failing) {
            return;
        }
        failing = true;
        boost::asio::post(queue, [owner = owner] {
            if (auto connection = owner.lock()) {
                connection->close();
            }
        });
    }

    // Gives the descriptor back from the reactor, ending any wait for room; it stays open.
    void unwatch() {
        if (watch.is_open()) {
            watch.release();
        }
    }

    void drop() {
        pending.clear();
        frontOffset = 0;
        stalledSince.reset();
        waiting = false;
        ++waitGeneration;
        stall.cancel();
        unwatch();
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
};

std::optional<sockaddr_un> makeUnixSocketAddress(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path || path.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    return address;
}

TermConnection::TermConnection(int fd, Queue queue, std::shared_ptr<Writer> writer)
    : fd_(fd), queue_(std::move(queue)), writer_(std::move(writer)) {}

std::shared_ptr<TermConnection> TermConnection::make(int fd, Queue queue) {
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    auto writer = std::make_shared<Writer>(queue);
    writer->fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (writer->fd < 0) {
        ::close(fd);
        return nullptr;
    }
    std::shared_ptr<TermConnection> c(new TermConnection(fd, std::move(queue), writer));
    writer->owner = c;
    return c;
}

bool connectUnixSocket(int fd, const sockaddr_un& address, std::chrono::milliseconds timeout) {
    // A blocking connect to a full backlog waits as long as the send time-out allows.
    auto ms = std::max<int64_t>(timeout.count(), 1);
    timeval limit{time_t(ms / 1000), suseconds_t(ms % 1000 * 1000)};
    if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0) {
        return false;
    }
    auto deadline = std::chrono::steady_clock::now() + timeout;
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (rc != 0 && errno == EINTR && std::chrono::steady_clock::now() < deadline);
    int error = errno;
    timeval none{};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
    errno = error;
    return rc == 0;
}

std::shared_ptr<TermConnection> TermConnection::connect(const std::string& path, Queue queue,
                                                        std::chrono::milliseconds timeout) {
    auto address = makeUnixSocketAddress(path);
    if (!address) {
        return nullptr;
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return nullptr;
    }
    bool connected = connectUnixSocket(fd, *address, timeout);
    // Whoever listens there must be this user: anyone else could read what is typed.
    auto peer = connected ? platform::peerCredentials()->peerUser(fd) : std::nullopt;
    if (!peer || *peer != ::getuid()) {
        ::close(fd);
        return nullptr;
    }
    return make(fd, std::move(queue));
}

TermConnection::~TermConnection() {
    bool wasOpen;
    {
        std::lock_guard guard(writer_->lock);
        wasOpen = !writer_->closed;
        if (!writer_->started && wasOpen) {
            ::close(fd_);
        }
        // Whatever is still queued for it is dropped.
        writer_->closed = true;
    }
    if (wasOpen) {
        // The writing descriptor goes too, even while it waits for a peer that reads no more:
        // the peer sees the end, and nothing is left holding the socket.
        boost::asio::post(writer_->strand, [writer = writer_] { writer->drop(); });
    }
}

void TermConnection::setStallTimeout(std::chrono::milliseconds timeout) {
    std::lock_guard guard(writer_->lock);
    writer_->stallTimeout = timeout;
}

void TermConnection::pauseReading(bool paused) {
    if (paused_ == paused) {
        return;
    }
    paused_ = paused;
    if (!paused && reader_ && !isClosed()) {
        // What came meanwhile may already be waiting: read it now rather than wait for more.
        std::weak_ptr<TermConnection> weak = weak_from_this();
        boost::asio::post(queue_, [weak] {
            if (auto self = weak.lock()) {
                self->readStep();
            }
        });
    }
}

void TermConnection::whenDrained(std::function<void()> then) {
    std::lock_guard guard(writer_->lock);
    writer_->drained = std::move(then);
    writer_->tellDrainedLocked();
}

void TermConnection::start() {
    {
        std::lock_guard guard(writer_->lock);
        if (writer_->started || writer_->closed) {
            return;
        }
        writer_->started = true;
    }
    reader_.emplace(queue_, fd_);
    armRead();
}

void TermConnection::armRead() {
    if (!reader_ || waitArmed_) {
        return;
    }
    waitArmed_ = true;
    std::weak_ptr<TermConnection> weak = weak_from_this();
    reader_->async_wait(Descriptor::wait_read, [weak](boost::system::error_code ec) {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        self->waitArmed_ = false;
        if (!ec) {
            self->readStep();
        }
    });
}

void TermConnection::readStep() {
    if (isClosed() || paused_ || !reader_) {
        return;
    }
    // One buffer per reading thread, not per connection: a host with many quiet clients would
    // otherwise hold 64 KiB for each, and the allocator keeps that memory after they leave.
    thread_local std::unique_ptr<char[]> buffer(new char[kReadSize]);
    auto end = readChunks(fd_, buffer.get(), kReadSize, 16, [&](std::string_view chunk) {
        auto frames = frames_.feed(bytesOf(chunk));
        if (frames_.failed) {
            close();
            return false;
        }
        for (auto& frame : frames) {
            if (onFrame) {
                onFrame(std::move(frame));
            }
            if (isClosed()) {
                return false;
            }
        }
        // Paused by a frame's taker: the rest waits in the socket.
        return !paused_;
    });
    switch (end) {
    case ReadEnd::stopped:
        return;
    case ReadEnd::drained:
        armRead();
        return;
    case ReadEnd::ended:
        close();
        return;
    case ReadEnd::busy:
        break;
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
    writer_->enqueue(std::move(units));
}

void TermConnection::close() {
    bool started;
    {
        std::lock_guard guard(writer_->lock);
        if (writer_->closed) {
            return;
        }
        writer_->closed = true;
        started = writer_->started;
    }
    // The peer sees the end at once, whichever queue releases the descriptors later.
    ::shutdown(fd_, SHUT_RDWR);
    if (started) {
        // The read descriptor goes on its own queue.
        boost::asio::post(queue_, [self = shared_from_this()] { self->reader_.reset(); });
    } else {
        ::close(fd_);
    }
    boost::asio::post(writer_->strand, [writer = writer_] { writer->drop(); });
    if (onClose) {
        onClose();
    }
}

bool TermConnection::backlogged() const {
    std::lock_guard guard(writer_->lock);
    return writer_->queued > kBacklogBytes;
}

bool TermConnection::isClosed() const {
    return writer_->isClosed();
}

size_t TermConnection::queuedBytes() const {
    std::lock_guard guard(writer_->lock);
    return writer_->queued;
}

} // namespace welmo
