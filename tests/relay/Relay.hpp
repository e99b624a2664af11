#pragma once
// A relay on a loopback port with its own thread, the addresses below it, and a small gateway that
// answers every stream the relay announces with a responder channel echoing each frame.

#include "Channels.hpp"
#include "RawClient.hpp"
#include "RemoteCore/WebSocketPipe.hpp"
#include "RemoteCore/WelmoRelayURL.hpp"
#include "platform/fake/TempDir.hpp"
#include "tools/welmo-relay/RelayServer.hpp"

#include <boost/asio/connect.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fstream>
#include <mutex>
#include <sstream>

namespace welmo::testing {

// What the relay notes, for a test to read. The relay may note something after the test's last wait
// (a listen whose answer its client has already read, a socket that ends): what it writes to lives
// in the fixture, never in the test's own frame.
struct RelayNotes {
    relay::Log log() {
        return [this](const std::string& line) {
            std::lock_guard l(lock_);
            text_ += line + "\n";
        };
    }
    std::string said() {
        std::lock_guard l(lock_);
        return text_;
    }
    // Waits until `line` is among them; false when it was not within the deadline.
    bool logged(const std::string& line) {
        return waitUntil([&] { return said().find(line) != std::string::npos; });
    }

  private:
    std::mutex lock_;
    std::string text_;
};

struct RelayTest : NetTest {
    Loop relayLoop;
    platform::fake::TempDir dir;
    std::string pushFile;
    // For options.log; before the server, so that it outlives it.
    RelayNotes notes;
    std::unique_ptr<relay::RelayServer> server;
    std::string scheme = "ws";
    std::string host = "127.0.0.1";

    void startRelay(relay::RelayOptions options = {}) {
        pushFile = dir.path() + "/pushes.jsonl";
        if (!options.sink) {
            options.sink = relay::pushLog(pushFile);
        }
        server = std::make_unique<relay::RelayServer>(relayLoop.io, options);
        WelmoRelayURL::setBase(*Url::parse(scheme + "://" + host + ":" + std::to_string(server->port()) +
                                           "/api/welmo-relay/v1/"));
    }
    void TearDown() override {
        loop.finish();
        relayLoop.finish();
        // Its own threads (the bindings' saver, the push workers) end here, while what a test handed
        // them still stands.
        server.reset();
        WelmoRelayURL::setBase(WelmoRelayURL::defaultBase());
    }

    std::shared_ptr<WebSocketPipe> pipeTo(const Url& url) {
        return keep(std::make_shared<WebSocketPipe>(url));
    }

    // POSTs to the push address (of the relay on `port`, this test's own by default); the HTTP status,
    // or 0 when no answer came within the deadline.
    int post(const std::string& macID, const std::string& authorization, const std::string& body,
             uint16_t port = 0) {
        namespace http = boost::beast::http;
        boost::asio::io_context io;
        boost::beast::tcp_stream stream(io);
        Url url = pushURL(macID);
        http::request<http::string_body> req(http::verb::post, url.path, 11);
        req.set(http::field::host, "127.0.0.1");
        if (!authorization.empty()) {
            req.set(http::field::authorization, authorization);
        }
        req.set(http::field::content_type, "application/json");
        req.body() = body;
        req.prepare_payload();
        boost::beast::flat_buffer buffer;
        http::response<http::string_body> res;
        int status = 0;
        // Each step is bounded by the stream's deadline; a step that fails ends the exchange.
        stream.expires_after(waitLimit);
        stream.async_connect(
            boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"),
                                           port ? port : server->port()),
            [&](const boost::system::error_code& ec) {
                if (ec) {
                    return;
                }
                http::async_write(stream, req, [&](const boost::system::error_code& ec, size_t) {
                    if (ec) {
                        return;
                    }
                    http::async_read(stream, buffer, res, [&](const boost::system::error_code& ec, size_t) {
                        status = ec ? 0 : int(res.result_int());
                    });
                });
            });
        io.run();
        return status;
    }

    std::string pushes() {
        std::ifstream in(pushFile);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

// Listens for streams as a Mac's gateway would and echoes every frame on every channel.
struct EchoGateway : std::enable_shared_from_this<EchoGateway> {
    RelayTest& test;
    std::string macID;
    std::string token;
    X25519PrivateKey key = X25519PrivateKey::generate();
    std::shared_ptr<WebSocketPipe> listener;
    std::shared_ptr<PipeLog> listenLog;
    std::vector<std::shared_ptr<SecureChannel>> channels; // the loop's thread only
    std::atomic<int> announced{0};

    EchoGateway(RelayTest& test, std::string macID, std::string token)
        : test(test), macID(std::move(macID)), token(std::move(token)) {}

    bool listen() {
        listener = test.pipeTo(WelmoRelayURL::listen(macID, token));
        listenLog = std::make_shared<PipeLog>();
        std::weak_ptr<EchoGateway> weak = shared_from_this();
        listener->start(
            test.loop.queue(), listenLog->onReady(),
            [weak](Bytes message) {
                if (auto self = weak.lock()) {
                    self->announce(std::string(message.begin(), message.end()));
                }
            },
            listenLog->onClosed());
        return listenLog->waitReady();
    }

    void announce(const std::string& message) {
        auto streamID = WelmoRelayURL::announcedStream(message);
        if (!streamID) {
            return;
        }
        ++announced;
        auto pipe = test.pipeTo(WelmoRelayURL::stream(macID, *streamID, token));
        auto channel =
            SecureChannel::make(pipe, NoiseIK::Role::responder, key, std::nullopt, test.loop.queue());
        channel->authorize = [](const X25519PublicKey&, const Bytes&) -> std::optional<Bytes> {
            return bytesOfText("{\"role\":\"mac\"}");
        };
        std::weak_ptr<SecureChannel> weakChannel = channel;
        channel->onEvent = [weakChannel](const SecureChannel::Event& e) {
            if (e.kind == SecureChannel::Event::Kind::frame) {
                if (auto c = weakChannel.lock()) {
                    c->send(e.frame);
                }
            }
        };
        channels.push_back(channel);
        channel->start();
    }
};

} // namespace welmo::testing
