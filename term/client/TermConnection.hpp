#pragma once
// One framed, full-duplex connection over a connected Unix stream socket. Frames are read on the
// owner's queue and handed to `onFrame` in order; writes never block the caller: they are queued
// in order on the connection's own serial write queue. A peer that reads slowly is kept and its
// writers are told to wait (`backlogged`, `onRoom`); one that takes nothing for `stallTimeout` is
// closed. The owner learns of every end, whatever its cause, through `onClose`.

#include "RemoteCore/TermFrame.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/un.h>

namespace welmo {

// The address of a socket path; nothing for a path that does not fit (more than 107 bytes) or
// that holds a zero byte: such a path is refused, never cut, so no other socket is reached.
std::optional<sockaddr_un> makeUnixSocketAddress(const std::string& path);

// Connects a Unix stream socket, giving up after `timeout`: a listener that accepts nothing (a
// stopped host whose backlog is full) would otherwise hold the caller for ever. False with errno
// set on failure; EAGAIN when the time ran out.
bool connectUnixSocket(int fd, const sockaddr_un& address, std::chrono::milliseconds timeout);

class TermConnection : public std::enable_shared_from_this<TermConnection> {
  public:
    using Queue = boost::asio::any_io_executor;

    static constexpr size_t kReadSize = 65536;
    // A peer this far behind is not reading: the connection closes rather than hold more.
    static constexpr size_t kMaxQueuedBytes = size_t(32) << 20;
    // A peer this far behind is slow: those who write to it should wait (see onRoom).
    static constexpr size_t kBacklogBytes = size_t(1) << 20;
    // The most one write hands the socket.
    static constexpr size_t kWriteSize = size_t(32) << 10;
    // A peer that takes nothing at all for this long while bytes wait for it is stalled, and the
    // connection closes; one that reads, however slowly, is kept.
    static constexpr std::chrono::milliseconds kStallTimeout{5000};
    static constexpr std::chrono::milliseconds kConnectTimeout{5000};

    // Takes ownership of a connected socket: non-blocking from now on, closed with the connection.
    static std::shared_ptr<TermConnection> make(int fd, Queue queue);
    // Connects to the socket path; nothing when it cannot be reached or when the listener is
    // another user (the socket is closed then), or when the listener does not take the connection
    // within `timeout`. Does not start reading.
    static std::shared_ptr<TermConnection> connect(const std::string& path, Queue queue,
                                                   std::chrono::milliseconds timeout = kConnectTimeout);

    ~TermConnection();
    TermConnection(const TermConnection&) = delete;
    TermConnection& operator=(const TermConnection&) = delete;

    // Set before start; both run on the read queue, except onClose for a close another thread asks for.
    std::function<void(TermFrame)> onFrame;
    std::function<void()> onClose;
    // Runs on the read queue when the queue of a backlogged connection has drained to half the
    // backlog.
    std::function<void()> onRoom;
    // How long a write waits for a peer to make room; from the next wait on.
    void setStallTimeout(std::chrono::milliseconds timeout);
    // On the read queue: while paused nothing more is read, and the peer is held back by the
    // socket (frames of a read under way are still handed out).
    void pauseReading(bool paused);
    // Runs `then` once on the read queue as soon as nothing is queued for writing (at once when
    // nothing is); never after the connection closed.
    void whenDrained(std::function<void()> then);

    void start();
    // Encodes on the caller's thread. Data beyond the frame limit goes out as several frames; a
    // control frame beyond it is not sent.
    void send(const TermFrame& frame);
    // Whole wire units, shared between the connections that send the same bytes.
    void sendEncoded(std::shared_ptr<const Bytes> units);
    // Once; from any thread. Frames not yet written are dropped.
    void close();
    bool isClosed() const;
    // Bytes queued and not yet taken by the socket.
    size_t queuedBytes() const;
    // More than kBacklogBytes queued: the peer reads more slowly than it is written to.
    bool backlogged() const;

  private:
    // The writing half and the state both halves share. The write queue holds only this, never
    // the connection, so a connection always ends on its owner's side, with its read queue alive.
    struct Writer;

    TermConnection(int fd, Queue queue, std::shared_ptr<Writer> writer);
    void armRead();
    void readStep();

    int fd_;
    Queue queue_;
    std::optional<boost::asio::posix::stream_descriptor> reader_;
    TermFrameReader frames_;
    std::shared_ptr<Writer> writer_;
    bool paused_ = false;
    // A wait for readability is armed; resuming must not arm another.
    bool waitArmed_ = false;
};

} // namespace welmo
