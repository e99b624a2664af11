/*
 * Drives one paired Mac from search to a secure channel and back. connect starts a local browse
 * and arms a fallback timer, and whichever comes first calls open: a matching browse result or the
 * timer. open wraps the chosen pipe in a NotingPipe, builds an initiator SecureChannel on the
 * peer's strand and starts it there. Channel events are posted to the main queue, and handle
 * routes them only when they carry the current attempt's number. The single tokens_ counter
 * numbers attempts, timers and observers alike, so no two share a value.
 */
#include "RemoteCore/MacPeer.hpp"

#include "RemoteCore/BonjourTCPPipe.hpp"
#include "RemoteCore/RemoteHello.hpp"
#include "RemoteCore/WebSocketPipe.hpp"
#include "RemoteCore/WelmoRelayURL.hpp"
#include "core/common/Base64.hpp"
#include "core/common/Fields.hpp"

#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <cstdlib>

namespace welmo {

namespace {

// Decoder for the stored macKey field: text that is not base64 throws json::DecodeError instead of
// returning a value.
Bytes keyFromText(const std::string& text) {
    auto key = base64Decoded(text);
    if (!key) {
        throw json::DecodeError("macKey is not base64");
    }
    return *key;
}

// True only when the variable named by relaySetting is exactly "1"; when it is unset, or "true" or
// any other text, the local search stays on.
bool relayForced() {
    const char* value = std::getenv(MacPeer::relaySetting);
    return value && std::string_view(value) == "1";
}

} // namespace

// macID and macName map by name; macKey is written with base64Encoded and read back through
// keyFromText.
WELMO_FIELDS(MacPeer::Paired, WELMO_FIELD(macID), WELMO_FIELD(macName),
             json::field("macKey", &Self::macKey, base64Encoded, keyFromText))

// One opened channel: its number, so that reports of an earlier channel are told apart, and whether
// its first handshake message (the one carrying the hello and any pairing code) has gone out.
struct MacPeer::Attempt {
    // Taken from tokens_ in open. handle compares it with attempt_->number to drop events of
    // earlier channels.
    uint64_t number = 0;
    // Atomic because the pipe sets it on the network queue while closed and disconnect read it on
    // the main queue.
    std::atomic<bool> presented{false};
};

namespace {

// Passes everything through and notes the first message sent.
class NotingPipe final : public MessagePipe {
  public:
    // sent_ runs before every send, not only the first. Setting presented again changes nothing,
    // because it only ever becomes true.
    NotingPipe(std::shared_ptr<MessagePipe> inner, std::function<void()> sent)
        : inner_(std::move(inner)), sent_(std::move(sent)) {}
    void start(Queue queue, Ready ready, Message message, Closed closed) override {
        inner_->start(queue, std::move(ready), std::move(message), std::move(closed));
    }
    void send(Bytes bytes) override {
        sent_();
        inner_->send(std::move(bytes));
    }
    void close() override { inner_->close(); }
    bool canPause() const override { return inner_->canPause(); }
    void pauseReading(bool paused) override { inner_->pauseReading(paused); }
    void recycle(Bytes storage) override { inner_->recycle(std::move(storage)); }

  private:
    std::shared_ptr<MessagePipe> inner_;
    std::function<void()> sent_;
};

} // namespace

std::shared_ptr<MacPeer> MacPeer::make(Context context, Paired paired, std::optional<std::string> pendingCode,
                                       X25519PrivateKey staticKey, std::string deviceName) {
    return std::make_shared<MacPeer>(std::move(context), std::move(paired), std::move(pendingCode),
                                     std::move(staticKey), std::move(deviceName));
}

// The link's code becomes pendingCode_, so the first handshake's hello carries it.
std::shared_ptr<MacPeer> MacPeer::make(Context context, const PairingInfo& info, X25519PrivateKey staticKey,
                                       std::string deviceName) {
    return make(std::move(context), Paired{info.macID, info.macName, info.key}, info.code,
                std::move(staticKey), std::move(deviceName));
}

// The strand is made on the network executor, so all channel and pipe work runs serially there.
MacPeer::MacPeer(Context context, Paired paired, std::optional<std::string> pendingCode,
                 X25519PrivateKey staticKey, std::string deviceName)
    : context_(std::move(context)), id_(paired.macID), paired_(std::move(paired)),
      state_(State::of(State::Kind::searching)), staticKey_(std::move(staticKey)),
      deviceName_(std::move(deviceName)), queue_(boost::asio::make_strand(context_.network)),
      pendingCode_(std::move(pendingCode)) {}

// The timer and browse go first. Any later report of the closing channel finds no peer, because
// every callback holds the peer weakly.
MacPeer::~MacPeer() {
    poll_.reset();
    browser_.reset();
    if (channel_) {
        channel_->close();
    }
}

void MacPeer::connect() {
    // Set even when an attempt is already under way, so that a later closed arms a retry.
    active_ = true;
    // A channel, a running browse or an armed fallback counts as an attempt under way; a second
    // connect adds nothing.
    if (channel_ || browser_ || fallback_) {
        return;
    }
    // A stored key that is not a valid raw public key starts nothing and arms no retry.
    auto key = X25519PrivateKey::publicKeyFromRaw(paired_.macKey);
    if (!key) {
        return;
    }
    // Clearing the slot makes a pending retry timer find a mismatch and do nothing when it fires.
    retry_.reset();
    state_ = State::of(State::Kind::searching);
    publish();
    // Forced relay opens at once, with no browse and no fallback wait.
    if (relayForced()) {
        open(Route{}, *key);
        return;
    }
    if (context_.bonjour) {
        std::weak_ptr<MacPeer> weak = weak_from_this();
        Scheduler* main = context_.main;
        // The id and key are copied into the callback, because results arrive on another thread
        // after connect has returned.
        std::string macID = paired_.macID;
        X25519PublicKey publicKey = *key;
        // The browse reports on the discovery service's thread; the match is handed to the main queue.
        auto started = context_.bonjour->browse(
            std::string(RemoteService::type),
            [weak, main, macID, publicKey](const std::vector<platform::BonjourResult>& results) {
                main->post([weak, macID, publicKey, results] {
                    if (auto self = weak.lock()) {
                        self->matched(results, macID, publicKey);
                    }
                });
            },
            [](const std::string&) {});
        browser_ = std::move(started.handle);
    }
    // Without a local answer (or without local discovery at all) the relay is tried.
    X25519PublicKey publicKey = *key;
    // The first to arrive wins. open clears fallback_ and browser_, and a later match finds
    // channel_ set. Example: a match at 1 s opens the local route, and the 2.5 s timer finds its
    // slot cleared.
    arm(&MacPeer::fallback_, fallbackDelay, [publicKey](MacPeer& self) { self.open(Route{}, publicKey); });
}

// Opens the first result whose TXT record has "id" equal to the paired id. Results without TXT or
// with another id are skipped, and no match leaves the fallback armed.
void MacPeer::matched(const std::vector<platform::BonjourResult>& results, const std::string& macID,
                      const X25519PublicKey& key) {
    for (const auto& result : results) {
        if (!result.txt) {
            continue;
        }
        auto id = result.txt->find("id");
        if (id != result.txt->end() && id->second == macID) {
            open(Route{result.endpoint}, key);
            return;
        }
    }
}

void MacPeer::open(const Route& route, const X25519PublicKey& key) {
    // A late match or timer may arrive after a channel opened or after disconnect; both cases
    // return here.
    if (channel_ || !active_) {
        return;
    }
    browser_.reset();
    fallback_.reset();
    auto attempt = std::make_shared<Attempt>();
    // A fresh number from the shared counter, never equal to an earlier attempt's.
    attempt->number = ++tokens_;
    std::shared_ptr<MessagePipe> pipe;
    if (route.endpoint) {
        // A browse endpoint goes through the resolving TCP pipe. viaRelay_ tells the owner which
        // route is in use.
        pipe = std::make_shared<BonjourTCPPipe>(context_.bonjour, *route.endpoint);
        viaRelay_ = false;
    } else {
        pipe = std::make_shared<WebSocketPipe>(WelmoRelayURL::connect(paired_.macID));
        viaRelay_ = true;
    }
    std::weak_ptr<Attempt> weakAttempt = attempt;
    // Holds the attempt weakly: once attempt_ is replaced or reset, a late send marks nothing.
    pipe = std::make_shared<NotingPipe>(std::move(pipe), [weakAttempt] {
        if (auto a = weakAttempt.lock()) {
            a->presented = true;
        }
    });
    // Initiator side of the handshake, with this device's static key and the other Mac's public
    // key, running on queue_.
    auto channel = SecureChannel::make(std::move(pipe), NoiseIK::Role::initiator, staticKey_, key, queue_);
    state_ = State::of(State::Kind::connecting);
    std::weak_ptr<MacPeer> weak = weak_from_this();
    Scheduler* main = context_.main;
    uint64_t number = attempt->number;
    // Events arrive on the network queue and are posted to main, tagged with this attempt's
    // number.
    channel->onEvent = [weak, main, number](const SecureChannel::Event& event) {
        main->post([weak, number, event] {
            if (auto self = weak.lock()) {
                self->handle(number, event);
            }
        });
    };
    channel_ = channel;
    attempt_ = std::move(attempt);
    publish();
    // The channel and its pipe belong to the network queue: started from the main queue, the pipe's
    // start would race the network's first report of it.
    boost::asio::post(
        queue_, [channel, hello = RemoteHello::make(deviceName_, std::nullopt, pendingCode_).encoded()] {
            channel->start(hello);
        });
}

void MacPeer::handle(uint64_t attempt, const SecureChannel::Event& event) {
    // Reports of a channel that was closed or replaced meanwhile change nothing.
    if (!channel_ || !attempt_ || attempt_->number != attempt) {
        return;
    }
    switch (event.kind) {
    case SecureChannel::Event::Kind::ready:
        opened(event.peerHello);
        break;
    case SecureChannel::Event::Kind::frame:
        received(event.frame);
        break;
    case SecureChannel::Event::Kind::closed:
        closed(event.reason);
        break;
    }
}

void MacPeer::opened(const Bytes& peerHello) {
    // A completed handshake uses up the code. Later closes are then never read as a refusal, and
    // later hellos carry no code.
    pendingCode_.reset();
    state_ = State::of(State::Kind::connected);
    // An undecodable hello or an unchanged name neither renames nor calls renamed.
    if (auto hello = RemoteHello::decode(peerHello); hello && hello->name != paired_.macName) {
        paired_.macName = hello->name;
        renamed(paired_);
    }
    publish();
    requestStatus();
    std::weak_ptr<MacPeer> weak = weak_from_this();
    // The old poll timer is dropped first, so only one runs. Status is asked for at once and then
    // every pollPeriod.
    poll_.reset();
    poll_ = context_.main->every(pollPeriod, [weak] {
        if (auto self = weak.lock()) {
            self->requestStatus();
        }
    });
}

void MacPeer::received(const TermFrame& frame) {
    // Only control frames count. Ops other than status, quit, stop and error return without
    // publishing.
    if (frame.kind != TermFrame::Kind::control) {
        return;
    }
    const TermMessage& m = frame.message;
    if (m.op == RemoteOp::status) {
        status_ = RemoteOp::decode<RemoteStatus>(m);
    } else if (m.op == RemoteOp::quit || m.op == RemoteOp::stop) {
        // A quit or stop result becomes the notice and asks for fresh status to show its effect.
        notice_ = RemoteOp::decode<RemoteResult>(m);
        requestStatus();
    } else if (m.op == RemoteOp::error) {
        // An error op becomes a failed notice with its text, or "error" when it has none.
        notice_ = RemoteResult{false, m.error.value_or("error"), std::nullopt};
    } else {
        return;
    }
    publish();
}

void MacPeer::closed(const std::optional<std::string>& reason) {
    // Read before attempt_ is reset below.
    bool presented = attempt_ && attempt_->presented;
    channel_.reset();
    attempt_.reset();
    poll_.reset();
    // Only the other side ending a channel that presented the code is a refused pairing; an
    // unreachable, offline or unresolvable Mac is a failure like any other and is tried again.
    if (pendingCode_ && presented && (!reason || *reason == "not paired")) {
        state_ = State::of(State::Kind::rejected);
        active_ = false;
        publish();
        return;
    }
    // No reason is an ordinary end, shown as searching while the retry waits.
    state_ = reason ? State::failed(*reason) : State::of(State::Kind::searching);
    publish();
    if (active_) {
        // The retry calls connect again. By then the timer has already cleared retry_, so connect
        // can proceed.
        arm(&MacPeer::retry_, retryDelay, [](MacPeer& self) { self.connect(); });
    }
}

void MacPeer::disconnect() {
    // Every timer slot and the browse are cleared first, so none of them can start a new attempt.
    active_ = false;
    poll_.reset();
    fallback_.reset();
    retry_.reset();
    browser_.reset();
    if (!channel_) {
        return;
    }
    // Read before attempt_ is reset.
    bool presented = attempt_ && attempt_->presented;
    channel_->close();
    channel_.reset();
    attempt_.reset();
    // The closed channel's own report is not waited for (it may come after the next connect): its
    // state is set here, as that report would set it, without a retry.
    state_ = pendingCode_ && presented ? State::of(State::Kind::rejected) : State::of(State::Kind::searching);
    publish();
}

void MacPeer::requestStatus() {
    send(RemoteOp::bare(RemoteOp::status));
}

void MacPeer::quit(const RemoteApp& app, bool force) {
    send(RemoteOp::message(RemoteOp::quit,
                           RemoteQuit{app.name, app.bundlePath, app.bundleID, app.pid, force}));
}

void MacPeer::stop(const RemoteTask& task) {
    send(RemoteOp::message(RemoteOp::stop, RemoteStop{task.pid}));
}

void MacPeer::send(const TermMessage& message) {
    // Without a channel the message is dropped, not queued.
    if (channel_) {
        channel_->send(TermFrame::control(message));
    }
}

// Each arming takes a new token and stores it in the slot. The timer runs work only while the slot
// still holds that token, and it clears the slot first so work may re-arm it. Example: arming
// retry_ with token 7 and then with 9 makes the first timer see 9 and do nothing.
void MacPeer::arm(TimerSlot slot, Scheduler::Duration delay, std::function<void(MacPeer&)> work) {
    uint64_t token = ++tokens_;
    this->*slot = token;
    std::weak_ptr<MacPeer> weak = weak_from_this();
    context_.main->after(delay, [weak, slot, token, work = std::move(work)] {
        auto self = weak.lock();
        if (self && self.get()->*slot == token) {
            self.get()->*slot = std::nullopt;
            work(*self);
        }
    });
}

uint64_t MacPeer::observe(Observer observer) {
    // Tokens come from the same counter as attempts and timers, so every observer token differs
    // from every other.
    uint64_t token = ++tokens_;
    observers_.emplace_back(token, std::move(observer));
    return token;
}

void MacPeer::unobserve(uint64_t token) {
    // Removes every entry with this token; an unknown token changes nothing.
    std::erase_if(observers_, [token](const auto& entry) { return entry.first == token; });
}

void MacPeer::publish() {
    // A copy: an observer may stop observing while it is told.
    auto observers = observers_;
    for (const auto& entry : observers) {
        entry.second();
    }
}

// Only failed carries its reason. A kind outside the enum falls back to "searching".
std::string describe(const MacPeer::State& state) {
    switch (state.kind) {
    case MacPeer::State::Kind::failed:
        return "failed: " + state.reason;
    case MacPeer::State::Kind::searching:
        return "searching";
    case MacPeer::State::Kind::connecting:
        return "connecting";
    case MacPeer::State::Kind::connected:
        return "connected";
    case MacPeer::State::Kind::rejected:
        return "rejected";
    }
    return "searching";
}

} // namespace welmo
