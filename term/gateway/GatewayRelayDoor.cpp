// The gateway's door at the relay: one standing listen socket, kept alive by pings, over which the
// relay announces each device that connects; the gateway opens that stream and makes it a link. A
// failed socket is opened again after a delay that doubles up to a minute.
#include "RemoteCore/WelmoRelayURL.hpp"
#include "term/gateway/RemoteGatewayImpl.hpp"
#include "term/gateway/RemoteIdentity.hpp"

namespace welmo {

using boost::system::error_code;

void RemoteGateway::Impl::connectRelay() {
    // The token first: were the owner to take a new id meanwhile, the new id is never sent with
    // the old token, which would bind it to a token this computer no longer has.
    std::string token = RemoteIdentity::relayToken();
    relayListenID = RemoteIdentity::macID();
    auto pipe = std::make_shared<WebSocketPipe>(WelmoRelayURL::listen(relayListenID, token));
    pipe->setPongTime(relayPongTime);
    relayListen = pipe;
    relayConnected = false;
    ++relayAttempts;
    std::weak_ptr<Impl> weak = weak_from_this();
    std::weak_ptr<WebSocketPipe> weakPipe = pipe;
    pipe->start(
        io.get_executor(),
        [weak, weakPipe] {
            if (auto self = weak.lock()) {
                self->relayPing(weakPipe.lock());
            }
        },
        [weak, weakPipe](Bytes message) {
            if (auto self = weak.lock()) {
                self->relayReceived(weakPipe.lock(), message);
            }
        },
        [weak, weakPipe](std::optional<std::string> reason) {
            if (auto self = weak.lock()) {
                self->relayFailed(weakPipe.lock(), std::move(reason));
            }
        });
}

void RemoteGateway::Impl::relayAnswered() {
    relayConnected = true;
    relayRetry = firstRelayRetry;
    relayProblem.reset();
    lastProblem.reset();
    if (refusedID) {
        refusedID.reset();
        RemoteIdentity::setRelayRefused(std::nullopt);
    }
}

void RemoteGateway::Impl::relayPing(const std::shared_ptr<WebSocketPipe>& pipe) {
    if (!current(pipe)) {
        return;
    }
    std::weak_ptr<WebSocketPipe> weakPipe = pipe;
    pipe->ping([weak = weak_from_this(), weakPipe](bool answered) {
        auto self = weak.lock();
        if (self && answered && self->current(weakPipe.lock())) {
            self->relayAnswered();
        }
    });
    // On a fixed rhythm, not from the last answer: an answer that never comes must not hold up the
    // next ping. The pipe ends itself when a ping goes unanswered for its pong time.
    pingTimer.expires_after(relayPingInterval);
    pingTimer.async_wait([weak = weak_from_this(), weakPipe](const error_code& ec) {
        if (auto self = weak.lock(); self && !ec) {
            self->relayPing(weakPipe.lock());
        }
    });
}

void RemoteGateway::Impl::relayReceived(const std::shared_ptr<WebSocketPipe>& pipe, const Bytes& message) {
    if (!current(pipe)) {
        return;
    }
    relayAnswered();
    // Anything but {"stream": id} with an id that stays one path segment is ignored.
    auto streamID = WelmoRelayURL::announcedStream(std::string(message.begin(), message.end()));
    if (!streamID) {
        return;
    }
    accept(std::make_shared<WebSocketPipe>(
               WelmoRelayURL::stream(RemoteIdentity::macID(), *streamID, RemoteIdentity::relayToken())),
           std::string(relaySource));
}

void RemoteGateway::Impl::relayFailed(const std::shared_ptr<WebSocketPipe>& pipe,
                                      std::optional<std::string> reason) {
    if (!current(pipe)) {
        return;
    }
    relayListen.reset();
    pingTimer.cancel();
    relayConnected = false;
    relayRetryAt =
        now() + std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(relayRetry));
    relayRetry = std::min(relayRetry * 2, longestRelayRetry);
    if (reason == relayRefusedAnswer) {
        // The id is bound to another token: someone listened with it first. The owner learns it
        // in the remote-access window, the log once per id; the retries go on, quietly.
        if (refusedID != relayListenID) {
            refusedID = relayListenID;
            RemoteIdentity::setRelayRefused(relayListenID);
            problem("relay: the relay refuses this computer's id " + relayListenID +
                    " (another listened with it first); a new id can be taken in the remote-access window");
        }
        return;
    }
    if (reason) {
        problem("relay: " + *reason);
    }
}

} // namespace welmo
