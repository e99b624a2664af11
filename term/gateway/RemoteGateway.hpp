#pragma once
// Makes this machine reachable for its paired devices: a TCP listener on the local network
// (advertised through service discovery) and a standing listen socket at the relay, each connection
// a secure channel in which this machine answers the handshake. The identity store admits a peer;
// an admitted peer is bridged to the session host as the client "remote", except for the "welmo."
// operations, which never reach the host: the push ones are answered here, the rest by `services`.
// A tick follows the remote-access switch, keeps the relay socket up with a growing delay and
// closes the links of devices that were unpaired. All state lives on the queue "remote.gateway".

#include "RemoteCore/PushMessage.hpp"
#include "RemoteCore/SecureChannel.hpp"
#include "RemoteCore/TermMessage.hpp"
#include "platform/Bonjour.hpp"

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace welmo {

class RemoteGateway {
  public:
    using Services = std::function<std::optional<TermMessage>(const TermMessage&)>;
    using SteadyClock = std::chrono::steady_clock;

    // What the door to the relay says when no relay base address is set.
    static constexpr std::string_view relayNotConfigured = "relay not configured";
    // How the relay refuses a listen whose token is not the one its id is bound to.
    static constexpr std::string_view relayRefusedAnswer = "HTTP 401";
    static constexpr double firstRelayRetry = 2.0;
    static constexpr double longestRelayRetry = 60.0;

    static std::shared_ptr<RemoteGateway> make(std::string socketPath);
    // Stops everything and waits for the queue's thread and every services call; never on the queue.
    ~RemoteGateway();
    RemoteGateway(const RemoteGateway&) = delete;
    RemoteGateway& operator=(const RemoteGateway&) = delete;

    // Set before start; read on the queue (services also on the callers' threads).
    Services services = [](const TermMessage&) -> std::optional<TermMessage> { return std::nullopt; };
    bool useRelay = true;
    bool advertise = true;
    // Where the listener is advertised; the platform's service discovery unless set.
    std::shared_ptr<platform::Bonjour> bonjour;
    // The listener's address: any address of the machine unless a test narrows it.
    std::string listenAddress = "::";
    std::chrono::milliseconds tickInterval{3000};
    // The listen socket is pinged this often from the moment it opens; a ping unanswered within
    // the pong time drops it, and the retry with its growing delay follows. A relay that stops
    // answering is noticed within the sum.
    std::chrono::milliseconds relayPingInterval{30000};
    std::chrono::milliseconds relayPongTime{15000};
    // Connections that have not yet sent one message that decrypted, at most: from one source (an
    // IPv4 address or an IPv6 /64), through the relay (whose streams all come from this machine's
    // own side), and in all. A newcomer beyond a bound takes the place of the oldest such connection
    // of its own source (beyond the whole bound, of the source holding most), which is refused as
    // "busy": one network neighbour cannot keep the paired devices out.
    size_t maxPendingPerSource = 8;
    size_t maxPendingFromRelay = 32;
    size_t maxPendingHandshakes = 128;
    // A connection that has not sent one message that decrypted this long after it came is closed:
    // a replayed first handshake message gets through the handshake, but never further.
    std::chrono::milliseconds handshakeTime = SecureChannel::defaultHandshakeTime;
    // The clock of the relay's retry dates and of how often a source's ended connections are told.
    std::function<SteadyClock::time_point()> now = [] { return SteadyClock::now(); };
    // A link's "welmo." operations run this many at once (each may take long: scans, cleanups);
    // this many more wait their turn, and any beyond are answered "busy" at once.
    size_t operationsAtOnce = 4;
    size_t operationsWaiting = 16;
    // Told of what the doors could not do (the relay not configured, an advertisement lost); on
    // the queue. Each distinct text once in a row.
    std::function<void(const std::string&)> onProblem = [](const std::string&) {};
    // Told the port of each listener the TCP door opens; on the queue.
    std::function<void(uint16_t port)> onListening = [](uint16_t) {};
    // Told why a link ended, when it was not the device simply leaving: every time for a link that
    // carried a message; for connections that never got that far (strangers, replayed handshakes)
    // at most once a minute per source, with how many were not told since; on the queue.
    std::function<void(const std::string&)> onLinkEnded = [](const std::string&) {};

    // Starts the tick at once and then every tickInterval. Called once.
    void start();
    // Switches everything off for good: listener, relay socket, links; the tick stops.
    void shutdown();

    // These wait for the queue; never call them on it.
    bool isActive();
    std::optional<uint16_t> port();
    size_t linkCount();
    // Each link's bytes not yet taken by its socket, largest first.
    std::vector<size_t> linkUnsentBytes();
    struct RelayState {
        bool listening = false; // a listen socket exists
        bool connected = false; // it answered since it was opened
        double retry = firstRelayRetry;
        std::optional<SteadyClock::time_point> retryAt;
        int attempts = 0;                   // listen sockets opened so far
        std::optional<std::string> problem; // "relay not configured"
    };
    RelayState relayState();

    // The test notification for one phone.
    static PushMessage testPushMessage(bool ru);

    struct Impl;
    explicit RemoteGateway(std::string socketPath);

  private:
    // Shared with the queue's handlers, which hold it weakly.
    std::shared_ptr<Impl> impl_;
};

} // namespace welmo
