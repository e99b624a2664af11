#include "term/gateway/RemoteGateway.hpp"

#include "RemoteCore/RemoteHello.hpp"
#include "RemoteCore/RemoteOp.hpp"
#include "RemoteCore/SecureChannel.hpp"
#include "RemoteCore/TCPPipe.hpp"
#include "RemoteCore/WebSocketPipe.hpp"
#include "RemoteCore/WelmoRelayURL.hpp"
#include "core/common/Base64.hpp"
#include "core/common/ThreadGroup.hpp"
#include "term/client/TermConnection.hpp"
#include "term/gateway/PushNotifier.hpp"
#include "term/gateway/RemoteIdentity.hpp"

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <future>
#include <map>
#include <set>

namespace welmo {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

RemoteResult pushRegistered(bool on) {
    if (on) {
        return {true, "Notifications on", "Уведомления включены"};
    }
    return {true, "Notifications off", "Уведомления выключены"};
}

RemoteResult pushTested(int taken) {
    if (taken > 0) {
        return {true, "Test notification sent", "Проверочное уведомление отправлено"};
    }
    return {false,
            "The relay did not take the notification (remote access off, or notifications not set up on "
            "the relay yet)",
            "Ретранслятор не принял уведомление (удалённый доступ выключен или уведомления на "
            "ретрансляторе ещё не настроены)"};
}

} // namespace

struct RemoteGateway::Impl : std::enable_shared_from_this<Impl> {
    struct Link {
        std::shared_ptr<SecureChannel> channel;
        std::shared_ptr<TermConnection> local;
        Bytes key;
        // The host could not be reached: the channel is closing, nothing more is bridged.
        bool bridgeFailed = false;
        // Closes the channel unless a message decrypted in time.
        std::optional<asio::steady_timer> firstMessage;
    };

    explicit Impl(std::string path) : socketPath(std::move(path)), timer(io), pingTimer(io) {}

    // Settings, copied from the gateway at start.
    std::string socketPath;
    Services services;
    bool useRelay = true;
    bool advertise = true;
    std::shared_ptr<platform::Bonjour> bonjour;
    std::string listenAddress;
    std::chrono::milliseconds tickInterval{3000};
    std::chrono::milliseconds relayPingInterval{30000};
    size_t maxPendingHandshakes = 32;
    std::chrono::milliseconds handshakeTime = SecureChannel::defaultHandshakeTime;
    std::function<SteadyClock::time_point()> now;
    std::function<void(const std::string&)> onProblem;

    // Declared first so it goes last: every socket and timer below belongs to it.
    asio::io_context io;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard;
    std::thread thread;
    bool running = false;
    bool down = false;

    asio::steady_timer timer;
    std::optional<tcp::acceptor> listener;
    int listenerGeneration = 0;
    std::optional<uint16_t> port;
    platform::BonjourHandle advertisement;
    int advertisementGeneration = 0;
    std::optional<std::string> lastAdvertisingProblem;
    std::map<const Link*, std::shared_ptr<Link>> links;

    std::shared_ptr<WebSocketPipe> relayListen;
    double relayRetry = firstRelayRetry;
    std::optional<SteadyClock::time_point> relayRetryAt;
    bool relayConnected = false;
    int relayAttempts = 0;
    asio::steady_timer pingTimer;
    std::optional<std::string> relayProblem;
    std::optional<std::string> lastProblem;

    // The services calls: each on a thread of its own, so a long one holds up nothing else.
    ThreadGroup calls;

    template <class Work> auto onQueue(Work work) -> decltype(work()) {
        if (!running || std::this_thread::get_id() == thread.get_id()) {
            return work();
        }
        std::packaged_task<decltype(work())()> task(std::move(work));
        auto result = task.get_future();
        asio::post(io, [&task] { task(); });
        return result.get();
    }

    void problem(const std::string& text) {
        if (lastProblem != text) {
            lastProblem = text;
            onProblem(text);
        }
    }

    // Tick

    void arm(std::chrono::milliseconds after) {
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

    void tick() {
        if (!RemoteIdentity::isEnabled()) {
            // Whatever is still up goes, even a relay socket or link left from a moment when the
            // listener could not be made.
            if (listener || relayListen || !links.empty()) {
                stop();
            }
        } else {
            if (!listener) {
                startListener();
            } else if (!advertisement) {
                // Lost to the daemon going or a conflict it could not settle, or never made.
                advertiseListener();
            }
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
        revoke();
    }

    void revoke() {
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
                link->channel->close();
            }
        }
    }

    void stop() {
        if (listener) {
            error_code ignored;
            listener->close(ignored);
            listener.reset();
            ++listenerGeneration;
        }
        advertisement.reset();
        port.reset();
        if (relayListen) {
            auto pipe = std::move(relayListen);
            relayListen.reset();
            pipe->close();
        }
        pingTimer.cancel();
        relayConnected = false;
        for (auto& [id, link] : links) {
            link->channel->close();
        }
    }

    // TCP door

    bool openListener(const std::string& address) {
        error_code ec;
        auto ip = asio::ip::make_address(address, ec);
        if (ec) {
            return false;
        }
        tcp::endpoint endpoint(ip, 0);
        tcp::acceptor acceptor(io);
        acceptor.open(endpoint.protocol(), ec);
        if (!ec && ip.is_v6() && ip.to_v6().is_unspecified()) {
            acceptor.set_option(asio::ip::v6_only(false), ec);
        }
        if (!ec) {
            acceptor.bind(endpoint, ec);
        }
        if (!ec) {
            acceptor.listen(asio::socket_base::max_listen_connections, ec);
        }
        if (ec) {
            return false;
        }
        port = acceptor.local_endpoint(ec).port();
        listener.emplace(std::move(acceptor));
        return true;
    }

    void startListener() {
        // A machine without IPv6 still listens on every IPv4 address.
        if (!openListener(listenAddress) && !(listenAddress == "::" && openListener("0.0.0.0"))) {
            return;
        }
        ++listenerGeneration;
        acceptNext(listenerGeneration);
        advertiseListener();
    }

    void advertiseListener() {
        if (!advertise || !bonjour || !port) {
            return;
        }
        int generation = ++advertisementGeneration;
        auto started = bonjour->advertise(RemoteIdentity::macName(), std::string(RemoteService::type), *port,
                                          {{"id", RemoteIdentity::macID()}},
                                          [weak = weak_from_this(), generation](const std::string& error) {
                                              if (auto self = weak.lock()) {
                                                  asio::post(self->io, [weak, generation, error] {
                                                      auto me = weak.lock();
                                                      if (!me || generation != me->advertisementGeneration) {
                                                          return;
                                                      }
                                                      // The next tick advertises the listener again.
                                                      me->advertisement.reset();
                                                      me->advertisingProblem(error);
                                                  });
                                              }
                                          });
        advertisement = started.handle;
        if (!started.handle) {
            advertisingProblem(started.error);
        } else {
            lastAdvertisingProblem.reset();
        }
    }

    // Told apart from the relay's, so a daemon that stays away is told once, not at every tick.
    void advertisingProblem(const std::string& error) {
        if (lastAdvertisingProblem != error) {
            lastAdvertisingProblem = error;
            onProblem("advertising: " + error);
        }
    }

    void acceptNext(int generation) {
        listener->async_accept(
            [weak = weak_from_this(), generation](const error_code& ec, tcp::socket socket) {
                auto self = weak.lock();
                if (!self || generation != self->listenerGeneration || !self->listener) {
                    return;
                }
                if (ec) {
                    // A failed listener is dropped; the next tick makes a new one.
                    error_code ignored;
                    self->listener->close(ignored);
                    self->listener.reset();
                    self->advertisement.reset();
                    self->port.reset();
                    ++self->listenerGeneration;
                    return;
                }
                self->accept(TCPPipe::make(std::move(socket)));
                self->acceptNext(generation);
            });
    }

    // Relay door

    void connectRelay() {
        auto pipe = std::make_shared<WebSocketPipe>(
            WelmoRelayURL::listen(RemoteIdentity::macID(), RemoteIdentity::relayToken()));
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

    bool current(const std::shared_ptr<WebSocketPipe>& pipe) const { return pipe && pipe == relayListen; }

    void relayAnswered() {
        relayConnected = true;
        relayRetry = firstRelayRetry;
        relayProblem.reset();
        lastProblem.reset();
    }

    void relayPing(const std::shared_ptr<WebSocketPipe>& pipe) {
        if (!current(pipe)) {
            return;
        }
        pipe->ping([weak = weak_from_this(), weakPipe = std::weak_ptr<WebSocketPipe>(pipe)](bool answered) {
            auto self = weak.lock();
            auto pipe = weakPipe.lock();
            if (!self || !self->current(pipe) || !answered) {
                return;
            }
            self->relayAnswered();
            self->pingTimer.expires_after(self->relayPingInterval);
            self->pingTimer.async_wait([weak, weakPipe](const error_code& ec) {
                if (auto self = weak.lock(); self && !ec) {
                    self->relayPing(weakPipe.lock());
                }
            });
        });
    }

    void relayReceived(const std::shared_ptr<WebSocketPipe>& pipe, const Bytes& message) {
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
            WelmoRelayURL::stream(RemoteIdentity::macID(), *streamID, RemoteIdentity::relayToken())));
    }

    void relayFailed(const std::shared_ptr<WebSocketPipe>& pipe, std::optional<std::string> reason) {
        if (!current(pipe)) {
            return;
        }
        relayListen.reset();
        pingTimer.cancel();
        relayConnected = false;
        relayRetryAt = now() + std::chrono::duration_cast<SteadyClock::duration>(
                                   std::chrono::duration<double>(relayRetry));
        relayRetry = std::min(relayRetry * 2, longestRelayRetry);
        if (reason) {
            problem("relay: " + *reason);
        }
    }

    // Channels

    // Links that have not yet sent a message that decrypted: still in the handshake, or through it on
    // a replayed first message that nobody can follow up.
    size_t pendingHandshakes() const {
        return size_t(std::count_if(links.begin(), links.end(), [](auto& l) { return !l.second->local; }));
    }

    void accept(std::shared_ptr<MessagePipe> pipe) {
        if (pendingHandshakes() >= maxPendingHandshakes) {
            // Nothing is started on it: the socket goes with the pipe.
            pipe->close();
            return;
        }
        auto channel = SecureChannel::make(pipe, NoiseIK::Role::responder, RemoteIdentity::identityKey(),
                                           std::nullopt, io.get_executor());
        channel->handshakeTime = handshakeTime;
        auto link = std::make_shared<Link>();
        link->channel = channel;
        links[link.get()] = link;
        std::weak_ptr<Link> weakLink = link;
        link->firstMessage.emplace(io, handshakeTime);
        link->firstMessage->async_wait([weakLink](const error_code& ec) {
            if (auto link = weakLink.lock(); !ec && link && !link->local) {
                link->channel->close();
            }
        });
        channel->authorize = [weakLink](const X25519PublicKey& peer,
                                        const Bytes& hello) -> std::optional<Bytes> {
            auto link = weakLink.lock();
            auto decoded = RemoteHello::decode(hello);
            if (!link || !decoded || !RemoteIdentity::authorize(peer, *decoded)) {
                return std::nullopt;
            }
            link->key.assign(peer.begin(), peer.end());
            return RemoteHello::make(RemoteIdentity::macName(), RemoteIdentity::macID()).encoded();
        };
        const Link* id = link.get();
        channel->onEvent = [weak = weak_from_this(), weakLink, id](const SecureChannel::Event& event) {
            auto self = weak.lock();
            if (!self) {
                return;
            }
            if (event.kind == SecureChannel::Event::Kind::closed) {
                self->closed(id);
                return;
            }
            if (auto link = weakLink.lock(); link && event.kind == SecureChannel::Event::Kind::frame) {
                self->received(*link, event.frame);
            }
        };
        channel->start();
    }

    void closed(const Link* id) {
        auto it = links.find(id);
        if (it == links.end()) {
            return;
        }
        auto link = it->second;
        links.erase(it);
        if (link->local) {
            link->local->close();
        }
    }

    // The host connection opens with the first message that decrypted, not at the end of the
    // handshake: a replayed first handshake message completes the handshake but never gets this far.
    bool bridge(Link& link) {
        if (link.local) {
            return true;
        }
        if (link.bridgeFailed) {
            return false;
        }
        auto local = TermConnection::connect(socketPath, io.get_executor());
        if (!local) {
            link.bridgeFailed = true;
            link.channel->close();
            return false;
        }
        std::weak_ptr<SecureChannel> channel = link.channel;
        local->onFrame = [channel](TermFrame frame) {
            if (auto c = channel.lock()) {
                c->send(std::move(frame));
            }
        };
        local->onClose = [channel] {
            if (auto c = channel.lock()) {
                c->close();
            }
        };
        local->start();
        TermMessage hello;
        hello.op = "hello";
        hello.client = "remote";
        local->send(TermFrame::control(hello));
        link.local = std::move(local);
        link.firstMessage.reset();
        return true;
    }

    void received(Link& link, const TermFrame& frame) {
        if (!bridge(link)) {
            return;
        }
        if (frame.kind == TermFrame::Kind::control) {
            const std::string& op = frame.message.op;
            if (op == RemoteOp::pushRegister || op == RemoteOp::pushTest) {
                handlePush(link, frame.message);
                return;
            }
            if (op.starts_with("welmo.")) {
                callServices(link, frame.message);
                return;
            }
        }
        link.local->send(frame);
    }

    void callServices(Link& link, const TermMessage& request) {
        // The call holds the channel, not the gateway: an answer for a closed channel is dropped there.
        calls.start([services = services, channel = link.channel, request](std::stop_token) {
            std::optional<TermMessage> reply;
            try {
                reply = services(request);
            } catch (const std::exception& e) {
                reply = RemoteOp::failure(e.what());
            }
            channel->send(TermFrame::control(reply ? *reply : RemoteOp::unknown(request.op)));
        });
    }

    void handlePush(Link& link, const TermMessage& request) {
        if (request.op == RemoteOp::pushRegister) {
            auto registration = RemoteOp::decode<RemotePushRegistration>(request);
            if (!registration || link.key.empty()) {
                return;
            }
            PushNotifier::registerDevice(*registration, base64URLEncoded(link.key));
            link.channel->send(TermFrame::control(
                RemoteOp::message(request.op, pushRegistered(!registration->token.empty()))));
            return;
        }
        std::weak_ptr<SecureChannel> weak = link.channel;
        auto answer = [weak](const RemoteResult& result) {
            if (auto channel = weak.lock()) {
                channel->send(TermFrame::control(RemoteOp::message(RemoteOp::pushTest, result)));
            }
        };
        if (!WelmoRelayURL::configured()) {
            answer({false, std::string(relayNotConfigured), "ретранслятор не настроен"});
            return;
        }
        PushNotifier::send(
            "test", [](const RemotePushRegistration&) { return true; }, testPushMessage,
            [answer](int taken) { answer(pushTested(taken)); });
    }
};

RemoteGateway::RemoteGateway(std::string socketPath) : impl_(std::make_shared<Impl>(std::move(socketPath))) {}

std::shared_ptr<RemoteGateway> RemoteGateway::make(std::string socketPath) {
    return std::make_shared<RemoteGateway>(std::move(socketPath));
}

RemoteGateway::~RemoteGateway() {
    shutdown();
    if (impl_->running) {
        // Let the closes the stop posted go out before the queue ends.
        impl_->onQueue([] {});
        impl_->guard.reset();
        impl_->io.stop();
        impl_->thread.join();
        impl_->running = false;
    }
    impl_->calls.joinAll();
}

void RemoteGateway::start() {
    auto& impl = *impl_;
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
    impl.maxPendingHandshakes = maxPendingHandshakes;
    impl.handshakeTime = handshakeTime;
    impl.now = now;
    impl.onProblem = onProblem;
    impl.guard.emplace(impl.io.get_executor());
    impl.thread = std::thread([&impl] { impl.io.run(); });
    impl.running = true;
    asio::post(impl.io, [weak = std::weak_ptr<Impl>(impl_)] {
        if (auto self = weak.lock()) {
            self->arm(std::chrono::milliseconds(0));
        }
    });
}

void RemoteGateway::shutdown() {
    impl_->onQueue([this] {
        impl_->down = true;
        impl_->timer.cancel();
        impl_->stop();
    });
}

bool RemoteGateway::isActive() {
    return impl_->onQueue([this] { return impl_->listener.has_value() || !impl_->links.empty(); });
}

std::optional<uint16_t> RemoteGateway::port() {
    return impl_->onQueue([this] { return impl_->port; });
}

size_t RemoteGateway::linkCount() {
    return impl_->onQueue([this] { return impl_->links.size(); });
}

RemoteGateway::RelayState RemoteGateway::relayState() {
    return impl_->onQueue([this] {
        auto& i = *impl_;
        return RelayState{i.relayListen != nullptr, i.relayConnected, i.relayRetry,
                          i.relayRetryAt,           i.relayAttempts,  i.relayProblem};
    });
}

PushMessage RemoteGateway::testPushMessage(bool ru) {
    std::string name = RemoteIdentity::macName();
    PushMessage message;
    message.kind = "test";
    message.title = "Tovik Welmo";
    message.body = ru ? "Проверка: уведомления от " + name + " приходят."
                      : "Test: notifications from " + name + " arrive.";
    return message;
}

} // namespace welmo
