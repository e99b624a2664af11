#pragma once
// A gateway of the test's own (a responder channel that admits paired keys or the pending code and
// answers the status, quit and stop operations) behind the loopback relay and a loopback TCP door,
// a main queue on a clock the test moves, and a peer to drive.

#include "RemoteCore/MacPeer.hpp"
#include "RemoteCore/RemoteHello.hpp"
#include "RemoteCore/TCPPipe.hpp"
#include "platform/fake/FakeBonjour.hpp"
#include "tests/common/ScopedEnvironment.hpp"
#include "tests/fan/FakeScheduler.hpp"
#include "tests/relay/Relay.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <cstdlib>

namespace welmo::testing {

struct TestGateway : std::enable_shared_from_this<TestGateway> {
    RelayTest& test;
    X25519PrivateKey key = X25519PrivateKey::generate();
    std::string macID = "mac-studio-1";
    std::string name = "Studio";
    std::string token = "relay-token";

    std::mutex lock;
    std::condition_variable changed;
    std::optional<std::string> code;
    std::vector<X25519PublicKey> paired;
    std::vector<RemoteHello> hellos;
    std::vector<TermMessage> requests;
    int opened = 0;
    // Leaves announced streams unanswered, as a gateway that hangs.
    bool ignoreStreams = false;
    // What the gateway answers to a request; the default serves status, quit and stop.
    std::function<std::optional<TermMessage>(const TermMessage&)> answer;

    // The loop's thread only.
    std::vector<std::shared_ptr<SecureChannel>> channels;
    std::shared_ptr<WebSocketPipe> listener;
    std::unique_ptr<boost::asio::ip::tcp::acceptor> acceptor;
    uint16_t port = 0;

    explicit TestGateway(RelayTest& test) : test(test) {}

    static RemoteStatus status(const std::string& macName) {
        RemoteStatus s;
        s.date = Date(std::chrono::seconds(1'800'000'000));
        s.macName = macName;
        s.level = "ok";
        s.cores = 8;
        s.memoryTotal = 16;
        return s;
    }

    std::optional<TermMessage> defaultAnswer(const TermMessage& m) {
        if (m.op == RemoteOp::status) {
            return RemoteOp::message(RemoteOp::status, status(name));
        }
        if (m.op == RemoteOp::quit || m.op == RemoteOp::stop) {
            return RemoteOp::message(m.op, RemoteResult{true, "done " + m.op, std::nullopt});
        }
        return RemoteOp::unknown(m.op);
    }

    bool listenRelay() {
        auto self = shared_from_this();
        listener = test.pipeTo(WelmoRelayURL::listen(macID, token));
        auto log = std::make_shared<PipeLog>();
        std::weak_ptr<TestGateway> weak = self;
        listener->start(
            test.loop.queue(), log->onReady(),
            [weak](Bytes message) {
                auto stream = WelmoRelayURL::announcedStream(std::string(message.begin(), message.end()));
                auto me = weak.lock();
                if (me && stream && !me->ignoreStreams) {
                    me->accept(me->test.pipeTo(WelmoRelayURL::stream(me->macID, *stream, me->token)));
                }
            },
            log->onClosed());
        return log->waitReady();
    }

    void listenTCP() {
        test.loop.run([this] {
            namespace ip = boost::asio::ip;
            acceptor = std::make_unique<ip::tcp::acceptor>(test.loop.io);
            ip::tcp::endpoint at(ip::make_address("127.0.0.1"), port);
            acceptor->open(at.protocol());
            acceptor->set_option(ip::tcp::acceptor::reuse_address(true));
            acceptor->bind(at);
            acceptor->listen();
            port = acceptor->local_endpoint().port();
            acceptNext();
            return 0;
        });
    }

    void acceptNext() {
        std::weak_ptr<TestGateway> weak = shared_from_this();
        acceptor->async_accept(
            [weak](const boost::system::error_code& ec, boost::asio::ip::tcp::socket socket) {
                auto me = weak.lock();
                if (ec || !me) {
                    return;
                }
                me->accept(TCPPipe::make(std::move(socket)));
                me->acceptNext();
            });
    }

    // Both doors shut and every channel closed, as a gateway that was switched off.
    void stop() {
        test.loop.run([this] {
            if (listener) {
                listener->close();
                listener.reset();
            }
            if (acceptor) {
                acceptor->close();
                acceptor.reset();
            }
            for (auto& c : channels) {
                c->close();
            }
            channels.clear();
            return 0;
        });
    }

    void accept(std::shared_ptr<MessagePipe> pipe) {
        auto channel =
            SecureChannel::make(pipe, NoiseIK::Role::responder, key, std::nullopt, test.loop.queue());
        std::weak_ptr<TestGateway> weak = shared_from_this();
        channel->authorize = [weak](const X25519PublicKey& peer,
                                    const Bytes& helloBytes) -> std::optional<Bytes> {
            auto me = weak.lock();
            auto hello = RemoteHello::decode(helloBytes);
            if (!me || !hello) {
                return std::nullopt;
            }
            std::lock_guard g(me->lock);
            me->hellos.push_back(*hello);
            me->changed.notify_all();
            bool known = std::find(me->paired.begin(), me->paired.end(), peer) != me->paired.end();
            if (!known) {
                if (!me->code || hello->pairingCode != me->code) {
                    return std::nullopt;
                }
                me->code.reset();
                me->paired.push_back(peer);
            }
            return RemoteHello::make(me->name, me->macID).encoded();
        };
        std::weak_ptr<SecureChannel> weakChannel = channel;
        channel->onEvent = [weak, weakChannel](const SecureChannel::Event& e) {
            auto me = weak.lock();
            if (!me) {
                return;
            }
            if (e.kind == SecureChannel::Event::Kind::ready) {
                std::lock_guard g(me->lock);
                ++me->opened;
                me->changed.notify_all();
            }
            if (e.kind != SecureChannel::Event::Kind::frame || e.frame.kind != TermFrame::Kind::control) {
                return;
            }
            std::optional<TermMessage> reply;
            {
                std::lock_guard g(me->lock);
                me->requests.push_back(e.frame.message);
                me->changed.notify_all();
                reply = me->answer ? me->answer(e.frame.message) : me->defaultAnswer(e.frame.message);
            }
            if (auto c = weakChannel.lock(); c && reply) {
                c->send(TermFrame::control(*reply));
            }
        };
        channels.push_back(channel);
        channel->start();
    }

    int count(std::string_view op) {
        std::lock_guard g(lock);
        return int(std::count_if(requests.begin(), requests.end(),
                                 [&](const TermMessage& m) { return m.op == op; }));
    }
    std::vector<RemoteHello> helloList() {
        std::lock_guard g(lock);
        return hellos;
    }
    std::vector<TermMessage> requestList() {
        std::lock_guard g(lock);
        return requests;
    }
    // Sends a frame on every open channel.
    void sendAll(const TermFrame& frame) {
        test.loop.run([&] {
            for (auto& c : channels) {
                c->send(frame);
            }
            return 0;
        });
    }
};

// The peer's main queue stands still unless the test moves its clock; network reports queue up
// there until the test lets them run.
struct PeerTest : RelayTest {
    testing_fan::FakeScheduler main;
    std::shared_ptr<platform::fake::FakeBonjour> bonjour = std::make_shared<platform::fake::FakeBonjour>();
    std::shared_ptr<TestGateway> gateway;
    X25519PrivateKey viewer = X25519PrivateKey::generate();
    std::shared_ptr<MacPeer> peer;
    std::vector<std::string> states; // each published state, repeats folded
    int renames = 0;

    // The relay switch a test sets goes with it.
    test_common::ScopedEnvironment environment;

    void SetUp() override {
        unsetenv(MacPeer::relaySetting);
        startRelay();
        gateway = std::make_shared<TestGateway>(*this);
    }
    void TearDown() override {
        peer.reset();
        RelayTest::TearDown();
    }

    MacPeer::Context context() { return {&main, loop.queue(), bonjour}; }

    // An instance as a browse reports it: a TXT record with "id" when there is one.
    static platform::BonjourResult instance(const std::string& name, std::optional<std::string> id) {
        platform::BonjourResult r;
        r.endpoint = {name, std::string(RemoteService::type), "local", 1, -1};
        r.txt = platform::BonjourTxt{};
        if (id) {
            (*r.txt)["id"] = *id;
        }
        return r;
    }
    // The gateway's TCP door advertised as a gateway advertises it.
    platform::BonjourHandle advertise() {
        return bonjour
            ->advertise("Studio", std::string(RemoteService::type), gateway->port, {{"id", gateway->macID}},
                        [](const std::string&) {})
            .handle;
    }

    // A peer for the gateway's Mac as its pairing link describes it, the code pending there too.
    std::shared_ptr<MacPeer> pairingPeer(const std::string& code = "ABCD2345",
                                         const std::string& storedName = "Old name") {
        {
            std::lock_guard g(gateway->lock);
            gateway->code = "ABCD2345";
        }
        PairingInfo info{gateway->macID, storedName,
                         Bytes(gateway->key.publicKey().begin(), gateway->key.publicKey().end()), code};
        return watch(MacPeer::make(context(), info, viewer, "Laptop"));
    }
    // A peer whose viewer key the gateway already knows.
    std::shared_ptr<MacPeer> pairedPeer() {
        {
            std::lock_guard g(gateway->lock);
            gateway->paired.push_back(viewer.publicKey());
        }
        MacPeer::Paired p{gateway->macID, gateway->name,
                          Bytes(gateway->key.publicKey().begin(), gateway->key.publicKey().end())};
        return watch(MacPeer::make(context(), p, std::nullopt, viewer, "Laptop"));
    }
    std::shared_ptr<MacPeer> watch(std::shared_ptr<MacPeer> made) {
        peer = made;
        std::weak_ptr<MacPeer> weak = made;
        made->observe([this, weak] {
            if (auto p = weak.lock()) {
                auto text = describe(p->state());
                if (states.empty() || states.back() != text) {
                    states.push_back(text);
                }
            }
        });
        made->renamed = [this](const MacPeer::Paired&) { ++renames; };
        return made;
    }

    // Lets the main queue run what the network handed it until `done` holds (real time, bounded).
    template <class F>
    bool until(F done, std::chrono::milliseconds limit = std::chrono::milliseconds(10'000)) {
        auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            main.runReady();
            if (done()) {
                return true;
            }
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // Lets the network settle for a moment with the clock standing still.
    void settle(std::chrono::milliseconds span = std::chrono::milliseconds(200)) {
        until([] { return false; }, span);
    }
    bool stateIs(MacPeer::State::Kind kind) { return peer->state().kind == kind; }
};

} // namespace welmo::testing
