#pragma once
// Whole binary messages, in order, between two ends; reports once that it is open and when it has
// ended. Every report arrives on the queue given to `start`; `send` and `close` are called there too.

#include "core/common/Bytes.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <functional>
#include <optional>
#include <string>

namespace welmo {

class MessagePipe {
  public:
    // A serial queue: a strand, or the executor of an io_context that one thread runs.
    using Queue = boost::asio::any_io_executor;
    using Ready = std::function<void()>;
    using Message = std::function<void(Bytes)>;
    // A reason text, or nothing for an ordinary end.
    using Closed = std::function<void(std::optional<std::string>)>;

    // The largest message either pipe accepts on receipt.
    static constexpr size_t maxMessage = 1'048'576;
    // Bytes a pipe holds for a peer that does not read, at most: a send beyond them ends the pipe
    // with "send: peer not reading" rather than let it grow. Its user holds back long before.
    static constexpr size_t maxOutbox = size_t(32) << 20;

    virtual ~MessagePipe() = default;
    virtual void start(Queue queue, Ready ready, Message message, Closed closed) = 0;
    virtual void send(Bytes bytes) = 0;
    virtual void close() = 0;
    // Ends the transport so that the peer can tell a refusal from an ordinary end (a reset over TCP,
    // a close with code 1013 and the reason over a WebSocket); reports `closed` with the reason.
    virtual void refuse(const std::string& reason) {
        (void)reason;
        close();
    }

    // Whether pausing holds the peer back (its data waits in the socket). A receiver of a pipe
    // that cannot pause works at the pace the messages come.
    virtual bool canPause() const { return false; }
    // While paused the pipe reads no further message; a message under way is still delivered.
    virtual void pauseReading(bool) {}
    // A received message's storage given back, for a later message to be read into.
    virtual void recycle(Bytes) {}
    // Storage of a message already sent, for the next one to be built in: its size is as it was, so
    // nothing is zero-filled again up to it. Empty when none is kept.
    virtual Bytes spareStorage() { return {}; }

    // Bytes given to `send` and not yet taken by the transport, counting at most `outboxPerMessage`
    // bytes beyond each message's own (a TCP pipe's length prefix).
    virtual size_t outboxBytes() const { return 0; }
    static constexpr size_t outboxPerMessage = 4;
    // Called on the queue each time the outbox has shrunk; set before start.
    virtual void setOnSent(std::function<void()>) {}
};

} // namespace welmo
