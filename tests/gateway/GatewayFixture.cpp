/*
 * Each test gets its own store, folders, session host and loopback gateway, plus polling waits and
 * peers that read frames from a ChannelLog. SetUp points the store and the folder override at the
 * test's temporary directory and switches remote access on. startHost and startGateway share the
 * socket in that store, so a bridge reaches a host only when one was started. connectOver builds
 * each peer and keeps its pipe and channel in kept until TearDown. TearDown ends the gateway and
 * host before the loops finish, and drops kept objects and the relay after them.
 */
#include "GatewayFixture.hpp"

#include <thread>

namespace welmo::testing {

// The condition is checked before each deadline test, so a condition already true returns at once,
// even with a zero limit.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

namespace {

// Rounds the time left up to whole seconds by adding 999 ms before truncating: 1.2 s becomes 2 s
// and 0.5 s becomes 1 s, so a fraction left is never cut to zero.
std::chrono::seconds left(std::chrono::steady_clock::time_point until) {
    return std::chrono::duration_cast<std::chrono::seconds>(until - std::chrono::steady_clock::now() + 999ms);
}

} // namespace

std::optional<TermMessage> Peer::expect(const std::string& op, std::chrono::seconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        // Output frames met while waiting are added to output, so a later waitForOutput still sees
        // them; control messages with other ops are dropped.
        auto frame = log->nextFrame(left(until));
        if (!frame) {
            return std::nullopt;
        }
        if (frame->kind == TermFrame::Kind::output) {
            output += std::string(frame->bytes.begin(), frame->bytes.end());
        } else if (frame->kind == TermFrame::Kind::control && frame->message.op == op) {
            return frame->message;
        }
    }
    return std::nullopt;
}

bool Peer::waitForOutput(const std::string& session, const std::string& text, std::chrono::seconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    // Text already gathered by expect counts whatever its session; frames read here are added only
    // for the named session.
    while (output.find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        auto frame = log->nextFrame(left(until));
        if (!frame) {
            return false;
        }
        if (frame->kind == TermFrame::Kind::output && frame->session == session) {
            output += std::string(frame->bytes.begin(), frame->bytes.end());
        }
    }
    return true;
}

void GatewayFixture::SetUp() {
    // The store directory also holds term.sock, the socket host and gateway share.
    RemoteFolder::SetUp();
    ::mkdir((temp / "home").c_str(), 0700);
    ::mkdir((temp / "store").c_str(), 0700);
    WelmoStore::setDirectory(temp / "store");
    folders.emplace(platform::foldersSlot(), std::make_shared<platform::fake::FakeFolders>(temp.path()));
    RemoteIdentity::setEnabled(true);
}

void GatewayFixture::TearDown() {
    gateway.reset();
    host.reset();
    // Gateway and host end before the loops finish; kept pipes and channels go only after, once no
    // loop uses them.
    loop.finish();
    relayLoop.finish();
    kept.clear();
    relay.reset();
    // Undoes any relay base set by startRelay or a test, so the next test starts from the default.
    WelmoRelayURL::setBase(WelmoRelayURL::defaultBase());
    folders.reset();
    RemoteFolder::TearDown();
}

void GatewayFixture::startHost() {
    host = std::make_unique<TermHost>(socketPath());
    host->shell = "/bin/sh";
    host->start();
}

void GatewayFixture::startGateway(const std::function<void(RemoteGateway&)>& configure) {
    // The defaults are set first and configure runs after them, so a test can override any of them
    // before start.
    gateway = RemoteGateway::make(socketPath());
    gateway->listenAddress = "127.0.0.1";
    gateway->useRelay = false;
    gateway->advertise = false;
    gateway->tickInterval = 100ms;
    if (configure) {
        configure(*gateway);
    }
    gateway->start();
}

std::optional<uint16_t> GatewayFixture::waitForPort(bool present, std::chrono::milliseconds limit) {
    std::optional<uint16_t> port;
    eventually(
        [&] {
            port = gateway->port();
            // The port is read at every check, so the result is the last value seen: the port when
            // found, and nullopt for false only once the listener is gone.
            return port.has_value() == present;
        },
        limit);
    return port;
}

void GatewayFixture::startRelay() {
    relay::RelayOptions options;
    options.sink = relay::pushLog(temp / "pushes.jsonl");
    relay = std::make_unique<relay::RelayServer>(relayLoop.io, options);
    WelmoRelayURL::setBase(
        *Url::parse("ws://127.0.0.1:" + std::to_string(relay->port()) + "/api/welmo-relay/v1/"));
}

Peer GatewayFixture::connectOver(std::shared_ptr<MessagePipe> pipe, std::optional<std::string> code,
                                 X25519PrivateKey key) {
    // The fixture keeps pipe and channel, so they outlive the returned Peer until TearDown.
    kept.push_back(pipe);
    Peer peer;
    peer.key = key;
    auto macKey = RemoteIdentity::identityKey().publicKey();
    // The peer is the Noise IK initiator, so it must know the machine's identity public key before
    // connecting.
    peer.channel = SecureChannel::make(pipe, NoiseIK::Role::initiator, key, macKey, loop.queue());
    kept.push_back(peer.channel);
    peer.log = std::make_shared<ChannelLog>();
    peer.log->watch(*peer.channel);
    // The hello carries the pairing code, or none for a key that is already paired.
    peer.channel->start(RemoteHello::make("test peer", std::nullopt, std::move(code)).encoded());
    return peer;
}

Peer GatewayFixture::connectTCP(std::optional<std::string> code, X25519PrivateKey key) {
    auto port = gateway->port();
    // value_or avoids throwing when nothing is listening; the connection then goes to port 1
    // instead.
    boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::make_address("127.0.0.1"), port.value_or(1));
    return connectOver(TCPPipe::connecting(loop.queue(), endpoint), std::move(code), std::move(key));
}

Peer GatewayFixture::connectRelay(std::optional<std::string> code, X25519PrivateKey key) {
    auto pipe = std::make_shared<WebSocketPipe>(WelmoRelayURL::connect(RemoteIdentity::macID()));
    return connectOver(pipe, std::move(code), std::move(key));
}

} // namespace welmo::testing
