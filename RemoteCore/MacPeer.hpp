#pragma once
// This machine's client for one other paired Mac: finds it on the local network (or goes through the
// relay when it is not found within 2.5 s), opens a secure channel to its gateway as the initiator
// with the viewer key, asks for its load summary at once and every 3 s, and forwards quit and stop
// requests. Every operation and every published change happens on the main queue; the network work
// runs on the peer's own serial queue.

#include "RemoteCore/MessagePipe.hpp"
#include "RemoteCore/PairingInfo.hpp"
#include "RemoteCore/RemoteOp.hpp"
#include "RemoteCore/SecureChannel.hpp"
#include "RemoteCore/X25519.hpp"
#include "core/common/Bytes.hpp"
#include "core/common/Record.hpp"
#include "core/common/Scheduler.hpp"
#include "platform/Bonjour.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace welmo {

class MacPeer : public std::enable_shared_from_this<MacPeer> {
  public:
    // The stored description of one paired Mac: {"macID", "macName", "macKey" (standard base64)}.
    struct Paired {
        std::string macID;
        std::string macName;
        Bytes macKey; // the raw 32-byte public key of the other Mac's identity key
        bool operator==(const Paired&) const = default;
    };

    struct State {
        enum class Kind { failed, searching, connecting, connected, rejected };
        Kind kind = Kind::searching;
        std::string reason; // failed only

        static State failed(std::string reason) { return {Kind::failed, std::move(reason)}; }
        static State of(Kind kind) { return {kind, {}}; }
        bool operator==(const State&) const = default;
    };

    // Where the peer runs: the main queue with its timers, the executor its own serial queue is made
    // on, and the local-network service discovery (none: every attempt goes through the relay after
    // the fallback delay).
    struct Context {
        Scheduler* main = nullptr;
        MessagePipe::Queue network;
        std::shared_ptr<platform::Bonjour> bonjour;
    };

    // "1" forces the relay route: no local search, no fallback wait.
    static constexpr const char* relaySetting = "TOVIK_PEER_RELAY";
    static constexpr Scheduler::Duration fallbackDelay{2'500};
    static constexpr Scheduler::Duration pollPeriod{3'000};
    static constexpr Scheduler::Duration retryDelay{5'000};

    static std::shared_ptr<MacPeer> make(Context context, Paired paired,
                                         std::optional<std::string> pendingCode, X25519PrivateKey staticKey,
                                         std::string deviceName);
    // Paired from the link's id, name and key; its code is presented at the first handshake.
    static std::shared_ptr<MacPeer> make(Context context, const PairingInfo& info, X25519PrivateKey staticKey,
                                         std::string deviceName);

    MacPeer(Context context, Paired paired, std::optional<std::string> pendingCode,
            X25519PrivateKey staticKey, std::string deviceName);
    ~MacPeer();
    MacPeer(const MacPeer&) = delete;
    MacPeer& operator=(const MacPeer&) = delete;

    // The owner wants the peer connected; starts a search unless one runs or a channel exists.
    void connect();
    // The owner no longer watches: timers, search and channel stop.
    void disconnect();
    void requestStatus();
    void quit(const RemoteApp& app, bool force);
    void stop(const RemoteTask& task);

    const std::string& id() const { return id_; }
    const Paired& paired() const { return paired_; }
    const State& state() const { return state_; }
    const std::optional<RemoteStatus>& status() const { return status_; }
    bool viaRelay() const { return viaRelay_; }
    const std::optional<RemoteResult>& notice() const { return notice_; }
    bool active() const { return active_; }
    const std::optional<std::string>& pendingCode() const { return pendingCode_; }

    // Called after the other Mac reported another name than the stored one.
    std::function<void(const Paired&)> renamed = [](const Paired&) {};

    // Observers hear of every change of the published properties, on the main queue. Observing
    // stops with `unobserve` or when the peer goes.
    using Observer = std::function<void()>;
    uint64_t observe(Observer observer);
    void unobserve(uint64_t token);

  private:
    struct Route {
        std::optional<platform::BonjourEndpoint> endpoint; // nothing: the relay
    };
    struct Attempt;

    void open(const Route& route, const X25519PublicKey& key);
    void handle(uint64_t attempt, const SecureChannel::Event& event);
    void opened(const Bytes& peerHello);
    void received(const TermFrame& frame);
    void closed(const std::optional<std::string>& reason);
    void send(const TermMessage& message);
    void matched(const std::vector<platform::BonjourResult>& results, const std::string& macID,
                 const X25519PublicKey& key);
    // A one-shot timer: `work` runs after `delay` unless `slot` was cleared or re-armed meanwhile.
    using TimerSlot = std::optional<uint64_t> MacPeer::*;
    void arm(TimerSlot slot, Scheduler::Duration delay, std::function<void(MacPeer&)> work);
    void publish();

    Context context_;
    std::string id_;
    Paired paired_;
    State state_;
    std::optional<RemoteStatus> status_;
    bool viaRelay_ = false;
    std::optional<RemoteResult> notice_;
    X25519PrivateKey staticKey_;
    std::string deviceName_;
    MessagePipe::Queue queue_;
    std::optional<std::string> pendingCode_;
    std::shared_ptr<SecureChannel> channel_;
    // Whether the current channel's first handshake message went out: only a channel that
    // presented the code and was then ended by the other side has had its pairing refused.
    std::shared_ptr<Attempt> attempt_;
    platform::BonjourHandle browser_;
    std::optional<uint64_t> fallback_;
    std::unique_ptr<Scheduler::Timer> poll_;
    std::optional<uint64_t> retry_;
    bool active_ = false;
    uint64_t tokens_ = 0;
    std::vector<std::pair<uint64_t, Observer>> observers_;
};

WELMO_RECORD(MacPeer::Paired);

std::string describe(const MacPeer::State& state);

} // namespace welmo
