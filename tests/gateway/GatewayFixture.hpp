#pragma once
// A gateway on loopback with a real session host on a private socket, and peers that reach it the
// way a phone or another machine does: an initiator channel over TCP or through the relay.

#include "../relay/Channels.hpp"
#include "RemoteCore/PairingInfo.hpp"
#include "RemoteCore/RemoteHello.hpp"
#include "RemoteCore/TCPPipe.hpp"
#include "RemoteCore/WebSocketPipe.hpp"
#include "RemoteCore/WelmoRelayURL.hpp"
#include "RemoteFolder.hpp"
#include "core/store/WelmoStore.hpp"
#include "platform/fake/FakeFolders.hpp"
#include "term/gateway/RemoteGateway.hpp"
#include "term/host/TermHost.hpp"
#include "tools/welmo-relay/RelayServer.hpp"

#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>

namespace welmo::testing {

using namespace std::chrono_literals;

// Generous: tests share a loaded machine. What must not happen gets its own short wait.
constexpr auto kPatience = std::chrono::seconds(30);

struct Peer {
    X25519PrivateKey key = X25519PrivateKey::generate();
    std::shared_ptr<SecureChannel> channel;
    std::shared_ptr<ChannelLog> log;

    void send(TermMessage message) { channel->send(TermFrame::control(std::move(message))); }
    // The next control message with this op, skipping others; nothing when none came in time.
    std::optional<TermMessage> expect(const std::string& op, std::chrono::seconds limit = kPatience);
    // Waits until the session's output holds the text.
    bool waitForOutput(const std::string& session, const std::string& text,
                       std::chrono::seconds limit = kPatience);

    std::string output;
};

class GatewayFixture : public RemoteFolder {
  protected:
    void SetUp() override;
    void TearDown() override;

    std::string socketPath() const { return temp / "store/term.sock"; }
    void startHost();
    // A gateway on 127.0.0.1 ticking every 100 ms, without relay or advertisement unless set.
    void startGateway(const std::function<void(RemoteGateway&)>& configure = nullptr);
    // Ends the gateway where it goes out of scope: a test whose callbacks use its own locals declares
    // it after them, so no link that closes as the test ends calls into locals already gone.
    struct GatewayEnd {
        GatewayFixture* fixture;
        ~GatewayEnd() { fixture->gateway.reset(); }
    };
    [[nodiscard]] GatewayEnd gatewayEndsHere() { return GatewayEnd{this}; }
    // Waits for the listener's port (or its absence).
    std::optional<uint16_t> waitForPort(bool present, std::chrono::milliseconds limit = kPatience);

    // A peer through the TCP door, presenting a pairing code or none.
    Peer connectTCP(std::optional<std::string> code, X25519PrivateKey key = X25519PrivateKey::generate());
    // A peer through the relay's connect address of this machine.
    Peer connectRelay(std::optional<std::string> code, X25519PrivateKey key = X25519PrivateKey::generate());
    Peer connectOver(std::shared_ptr<MessagePipe> pipe, std::optional<std::string> code,
                     X25519PrivateKey key);

    // A relay on 127.0.0.1 with its own thread; the relay base points at it until the test ends.
    void startRelay();

    Loop loop;
    Loop relayLoop;
    std::unique_ptr<relay::RelayServer> relay;
    std::unique_ptr<TermHost> host;
    std::shared_ptr<RemoteGateway> gateway;
    std::vector<std::shared_ptr<void>> kept;
    std::optional<platform::ScopedOverride<const platform::Folders>> folders;
};

// Waits for a condition checked every 20 ms.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = kPatience);

} // namespace welmo::testing
