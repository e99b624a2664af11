#pragma once
// The end-to-end encrypted link over a message pipe: a Noise IK handshake carrying one hello each
// way, then terminal frames cut into encrypted pieces of at most 60,000 bytes. The responder admits
// the initiator through `authorize`; everything runs on the queue the creator gives.

#include "RemoteCore/MessagePipe.hpp"
#include "RemoteCore/NoiseIK.hpp"
#include "RemoteCore/TermFrame.hpp"

#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <memory>
#include <optional>

namespace welmo {

class SecureChannel : public std::enable_shared_from_this<SecureChannel> {
  public:
    struct Event {
        enum class Kind { ready, frame, closed };
        Kind kind = Kind::closed;
        Bytes peerHello;                   // ready
        TermFrame frame;                   // frame
        std::optional<std::string> reason; // closed
    };

    static constexpr std::string_view prologue = "TovikWelmo/1";
    static constexpr size_t pieceSize = 60'000;
    // A channel that is not open this long after it started is closed: a peer cannot hold a
    // handshake slot open by sending nothing, or half a message.
    static constexpr std::chrono::milliseconds defaultHandshakeTime{10'000};

    static std::shared_ptr<SecureChannel> make(std::shared_ptr<MessagePipe> pipe, NoiseIK::Role role,
                                               X25519PrivateKey ownKey,
                                               std::optional<X25519PublicKey> peerKey,
                                               MessagePipe::Queue queue);

    std::function<void(const Event&)> onEvent = [](const Event&) {};
    // (the initiator's static key, its hello) → the reply hello, or nothing to refuse.
    std::function<std::optional<Bytes>(const X25519PublicKey&, const Bytes&)> authorize =
        [](const X25519PublicKey&, const Bytes&) -> std::optional<Bytes> { return std::nullopt; };
    std::chrono::milliseconds handshakeTime = defaultHandshakeTime;

    // The initiator's hello, or nothing for a responder.
    void start(std::optional<Bytes> hello = std::nullopt);
    void send(TermFrame frame);
    void close();
    std::optional<X25519PublicKey> peerKey() const;
    bool isOpen() const;

    SecureChannel(std::shared_ptr<MessagePipe> pipe, NoiseIK::Role role, X25519PrivateKey ownKey,
                  std::optional<X25519PublicKey> peerKey, MessagePipe::Queue queue);

  private:
    void pipeReady();
    void receive(Bytes message);
    void sendNow(const TermFrame& frame);
    void end(std::optional<std::string> reason);
    void becomeReady(Bytes peerHello);

    std::shared_ptr<MessagePipe> pipe_;
    MessagePipe::Queue queue_;
    NoiseIK::Role role_;
    // The handshake state lives only until the handshake is done or has failed.
    std::optional<NoiseIK> noise_;
    std::optional<NoiseIK::Transport> transport_;
    std::optional<X25519PublicKey> peerKey_;
    TermFrameReader reader_;
    Bytes hello_;
    bool closed_ = false;
    boost::asio::steady_timer deadline_;
};

} // namespace welmo
