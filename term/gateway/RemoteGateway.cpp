// The gateway's life: start and shutdown, the tick that follows the remote-access switch and the
// device list, and what callers may ask of it from other threads. The doors, the links and the
// operations have files of their own.
#include "term/gateway/RemoteGateway.hpp"

#include "RemoteCore/WelmoRelayURL.hpp"
#include "term/gateway/RemoteGatewayImpl.hpp"
#include "term/gateway/RemoteIdentity.hpp"

#include <algorithm>
#include <set>

namespace welmo {

namespace asio = boost::asio;
using boost::system::error_code;

// Reports a text only when it differs from the last one reported, so a problem that every tick
// finds again is told once. Any other text in between lets it be told again.
void RemoteGateway::Impl::problem(const std::string& text) {
    if (lastProblem != text) {
        lastProblem = text;
        onProblem(text);
    }
}

// Schedules one tick after `after`, and after each tick schedules the next one `tickInterval`
// later. The handler holds Impl only weakly, so a pending wait does not keep the state alive. The
// chain ends when the wait fails (for example, when shutdown cancels the timer), when Impl is
// gone, or once `down` is set.
void RemoteGateway::Impl::arm(std::chrono::milliseconds after) {
    timer.expires_after(after);
    timer.async_wait([weak = weak_from_this()](const error_code& ec) {
        auto self = weak.lock();
        if (ec || !self || self->down) {
            return;
        }
        self->tick();
        self->arm(self->tickInterval);
    });
}

void RemoteGateway::Impl::tick() {
    if (!RemoteIdentity::isEnabled()) {
        // Whatever is still up goes, even a relay socket or link left from a moment when the
        // listener could not be made.
        if (listener || relayListen || !links.empty()) {
            stop();
        }
    } else {
        // A refused id that no longer matches the current one means a fresh start. Resetting the
        // delay to `firstRelayRetry` and clearing `relayRetryAt` lets `connectRelay` run in this
        // same tick. Dropping the advertisement sends the branch below into `advertiseListener` in
        // this tick as well.
        if (refusedID && *refusedID != RemoteIdentity::macID()) {
            // The owner took a new id: the relay hears it at once, the network from the next
            // advertisement.
            refusedID.reset();
            relayRetry = firstRelayRetry;
            relayRetryAt.reset();
            advertisement.reset();
            ++advertisementGeneration;
        }
        if (!listener) {
            startListener();
        } else if (!advertisement) {
            // Lost to the daemon going or a conflict it could not settle, or never made.
            advertiseListener();
        }
        // Without a relay address, each tick records the problem again, but `problem` tells it
        // only once in a row. With an address, the socket is reopened only when no retry date is
        // set or that date has passed.
        if (useRelay && !relayListen) {
            if (!WelmoRelayURL::configured()) {
                relayProblem = std::string(relayNotConfigured);
                problem(relayProblem.value());
            } else if (!relayRetryAt || now() >= *relayRetryAt) {
                relayProblem.reset();
                connectRelay();
            }
        }
    }
    // Runs on both branches. After a `stop`, only the links that still hold a key are checked
    // here.
    revoke();
}

// A link with an empty key has not been admitted yet, so it is left alone. When no link has a key,
// the device list is not read at all. `close` keeps the first reason it was given, so "device
// unpaired" never replaces an earlier one.
void RemoteGateway::Impl::revoke() {
    bool anyAdmitted =
        std::any_of(links.begin(), links.end(), [](auto& l) { return !l.second->key.empty(); });
    if (!anyAdmitted) {
        return;
    }
    std::set<Bytes> paired;
    for (const auto& device : RemoteIdentity::devices()) {
        paired.insert(device.key);
    }
    for (auto& [id, link] : links) {
        if (!link->key.empty() && paired.count(link->key) == 0) {
            link->close("device unpaired");
        }
    }
}

void RemoteGateway::Impl::stop() {
    if (listener) {
        error_code ignored;
        listener->close(ignored);
        listener.reset();
        // Changing the generation gives a stale number to any accept work started for the closed
        // acceptor.
        ++listenerGeneration;
    }
    advertisement.reset();
    port.reset();
    if (relayListen) {
        // Moving the pipe out first leaves `relayListen` null while `close` runs, so
        // `current(pipe)` is already false for anything that close triggers.
        auto pipe = std::move(relayListen);
        relayListen.reset();
        pipe->close();
    }
    pingTimer.cancel();
    relayConnected = false;
    // Each link only starts closing here. Nothing is removed from `links` in this loop.
    for (auto& [id, link] : links) {
        link->close("remote access switched off");
    }
}

RemoteGateway::RemoteGateway(std::string socketPath) : impl_(std::make_shared<Impl>(std::move(socketPath))) {}

std::shared_ptr<RemoteGateway> RemoteGateway::make(std::string socketPath) {
    return std::make_shared<RemoteGateway>(std::move(socketPath));
}

RemoteGateway::~RemoteGateway() {
    shutdown();
    if (impl_->running) {
        // Let the closes the stop posted go out before the queue ends.
        impl_->onQueue([] {});
        // Releasing the guard and stopping the context lets `io.run` return, so the join does not
        // wait forever.
        impl_->guard.reset();
        impl_->io.stop();
        impl_->thread.join();
        impl_->running = false;
    }
    // Also waits for the operation threads, which may still be inside `services`.
    impl_->calls.joinAll();
}

void RemoteGateway::start() {
    auto& impl = *impl_;
    // Does nothing after a shutdown and does nothing on a second call. A shared platform discovery
    // is used only when advertising and no `bonjour` was given.
    if (impl.running || impl.down) {
        return;
    }
    impl.services = services;
    impl.useRelay = useRelay;
    impl.advertise = advertise;
    impl.bonjour = bonjour ? bonjour : advertise ? platform::bonjour() : nullptr;
    impl.listenAddress = listenAddress;
    impl.tickInterval = tickInterval;
    impl.relayPingInterval = relayPingInterval;
    impl.relayPongTime = relayPongTime;
    impl.maxPendingPerSource = maxPendingPerSource;
    impl.maxPendingFromRelay = maxPendingFromRelay;
    impl.maxPendingHandshakes = maxPendingHandshakes;
    impl.operationsAtOnce = operationsAtOnce;
    impl.operationsWaiting = operationsWaiting;
    impl.handshakeTime = handshakeTime;
    impl.now = now;
    impl.onProblem = onProblem;
    impl.onLinkEnded = onLinkEnded;
    impl.onListening = onListening;
    // The guard keeps `io.run` from returning while the queue is empty.
    impl.guard.emplace(impl.io.get_executor());
    impl.thread = std::thread([&impl] { impl.io.run(); });
    impl.running = true;
    // Posting the first `arm` makes the first tick run on the queue's thread, right after start.
    asio::post(impl.io, [weak = std::weak_ptr<Impl>(impl_)] {
        if (auto self = weak.lock()) {
            self->arm(std::chrono::milliseconds(0));
        }
    });
}

void RemoteGateway::shutdown() {
    // Setting `down` stops the tick chain and blocks any later `start`. Cancelling the timer ends
    // the pending wait with an error.
    impl_->onQueue([this] {
        impl_->down = true;
        impl_->timer.cancel();
        impl_->stop();
    });
}

bool RemoteGateway::isActive() {
    // `onQueue` runs the work directly before start or on the queue's own thread; otherwise it
    // posts the work and blocks until it has run.
    return impl_->onQueue([this] { return impl_->listener.has_value() || !impl_->links.empty(); });
}

std::optional<uint16_t> RemoteGateway::port() {
    return impl_->onQueue([this] { return impl_->port; });
}

size_t RemoteGateway::linkCount() {
    return impl_->onQueue([this] { return impl_->links.size(); });
}

std::vector<size_t> RemoteGateway::linkUnsentBytes() {
    return impl_->onQueue([this] {
        std::vector<size_t> unsent;
        for (const auto& [id, link] : impl_->links) {
            unsent.push_back(link->channel->unsentBytes());
        }
        // Sorting through reverse iterators gives descending order: {3, 10, 0} becomes {10, 3, 0}.
        std::sort(unsent.rbegin(), unsent.rend());
        return unsent;
    });
}

RemoteGateway::RelayState RemoteGateway::relayState() {
    return impl_->onQueue([this] {
        auto& i = *impl_;
        return RelayState{i.relayListen != nullptr, i.relayConnected, i.relayRetry,
                          i.relayRetryAt,           i.relayAttempts,  i.relayProblem};
    });
}

PushMessage RemoteGateway::testPushMessage(bool ru) {
    // Reads only the machine's name, which falls back to "Mac", so this needs no gateway and no
    // queue.
    std::string name = RemoteIdentity::macName();
    PushMessage message;
    message.kind = "test";
    message.title = "Tovik Welmo";
    message.body = ru ? "Проверка: уведомления от " + name + " приходят."
                      : "Test: notifications from " + name + " arrive.";
    return message;
}

} // namespace welmo
