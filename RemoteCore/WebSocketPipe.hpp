#pragma once
// Messages as binary WebSocket messages, to a "ws" or "wss" address. Over TLS the relay's
// certificate is verified against the relay's trust (RelayTLS.hpp) and the address's host name;
// nothing turns that off. An HTTP 503 answer to the upgrade ends the pipe with "Mac offline", any
// other status with "HTTP " and the code; a close by the peer with its reason, or nothing.

#include "RemoteCore/MessagePipe.hpp"
#include "core/common/Url.hpp"

#include <chrono>
#include <memory>

namespace welmo {

class WebSocketPipe final : public MessagePipe {
  public:
    explicit WebSocketPipe(Url url);
    ~WebSocketPipe() override;

    void start(Queue queue, Ready ready, Message message, Closed closed) override;
    // Nothing before `start`.
    void send(Bytes bytes) override;
    // Reports `closed` with nothing at once, the first time only.
    void close() override;
    size_t outboxBytes() const override;
    // Messages are read straight into storage of their own; what is given back, or was sent, is
    // kept (a frame's worth of pieces at most) for the next ones, so nothing is copied out of a read
    // buffer or zero-filled again.
    void recycle(Bytes storage) override;
    Bytes spareStorage() override;
    void setOnSent(std::function<void()> onSent) override;
    // Closes with code 1013 (try again later) and the reason; reports `closed` with it at once.
    void refuse(const std::string& reason) override;
    // Sends a ping once the pipe is open; `answered` runs once on the pipe's queue: true when the
    // pong came, false when the pipe ended (or was never open) before it. A ping that stays
    // unanswered for the pong time ends the pipe with "no answer to a ping".
    void ping(std::function<void(bool)> answered);
    // Set before start.
    void setPongTime(std::chrono::milliseconds time) { pongTime_ = time; }
    // A pipe that hears nothing for this long (not even the answer to the ping it sends halfway)
    // ends; set before start.
    void setIdleTime(std::chrono::milliseconds time) { idleTime_ = time; }

    // For the connection, the TLS handshake and the upgrade's answer; a pipe not open by then ends
    // with "the request timed out". Set before start.
    void setOpeningTime(std::chrono::milliseconds time) { openingTime_ = time; }

    static constexpr std::chrono::milliseconds defaultPongTime{15'000};
    static constexpr std::chrono::milliseconds defaultOpeningTime{20'000};
    static constexpr std::chrono::milliseconds defaultIdleTime{60'000};

    const Url& url() const { return url_; }

    struct Session;

  private:
    Url url_;
    std::chrono::milliseconds pongTime_ = defaultPongTime;
    std::chrono::milliseconds idleTime_ = defaultIdleTime;
    std::chrono::milliseconds openingTime_ = defaultOpeningTime;
    std::function<void()> onSent_ = [] {};
    std::shared_ptr<Session> session_;
};

} // namespace welmo
