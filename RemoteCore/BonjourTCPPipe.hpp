#pragma once
// A TCP pipe to a service instance found by a local-network browse: the instance's address is
// resolved when the pipe starts, then it connects. A name that does not resolve, or no discovery
// service at all, ends the pipe with the resolver's error text.

#include "RemoteCore/MessagePipe.hpp"
#include "platform/Bonjour.hpp"

#include <memory>

namespace welmo {

class BonjourTCPPipe final : public MessagePipe, public std::enable_shared_from_this<BonjourTCPPipe> {
  public:
    BonjourTCPPipe(std::shared_ptr<platform::Bonjour> bonjour, platform::BonjourEndpoint endpoint);

    void start(Queue queue, Ready ready, Message message, Closed closed) override;
    // Dropped until connected.
    void send(Bytes bytes) override;
    // Before the address is known: ends the pipe with nothing at once.
    void close() override;
    // Held until connected, then passed on to the TCP pipe.
    bool canPause() const override { return true; }
    void pauseReading(bool paused) override;
    void recycle(Bytes storage) override;
    size_t outboxBytes() const override { return inner_ ? inner_->outboxBytes() : 0; }
    void setOnSent(std::function<void()> onSent) override { onSent_ = std::move(onSent); }

  private:
    void resolved(std::optional<platform::BonjourAddress> address, const std::string& error);
    void finish(std::optional<std::string> reason);

    std::shared_ptr<platform::Bonjour> bonjour_;
    platform::BonjourEndpoint endpoint_;
    Queue queue_;
    Ready ready_ = [] {};
    Message message_ = [](Bytes) {};
    Closed closed_ = [](std::optional<std::string>) {};
    platform::BonjourHandle resolving_;
    std::shared_ptr<MessagePipe> inner_;
    std::function<void()> onSent_ = [] {};
    bool done_ = false;
    bool paused_ = false;
};

} // namespace welmo
