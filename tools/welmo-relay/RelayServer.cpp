#include "tools/welmo-relay/RelayServer.hpp"

#include "RemoteCore/Secret.hpp"
#include "RemoteCore/WelmoRelayURL.hpp"
#include "core/common/Base64.hpp"
#include "core/common/Url.hpp"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <curl/curl.h>
#include <deque>
#include <fcntl.h>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <openssl/crypto.h>
#include <openssl/sha.h>
#include <unistd.h>

namespace welmo::relay {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace http = beast::http;
using boost::system::error_code;
using tcp = asio::ip::tcp;

namespace {

constexpr std::string_view apiRoot = "/api/welmo-relay/v1/";
constexpr size_t maxMessage = 1'048'576;

// Compares digests, so neither the place of a difference nor the length shows in the time taken.
bool sameToken(const std::string& a, const std::string& b) {
    unsigned char da[SHA256_DIGEST_LENGTH];
    unsigned char db[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(a.data()), a.size(), da);
    SHA256(reinterpret_cast<const unsigned char*>(b.data()), b.size(), db);
    return CRYPTO_memcmp(da, db, sizeof da) == 0;
}

void note(const std::string& text) {
    std::cerr << "tovwelmo-relay: " << text << "\n";
}

// One upgraded socket, plain or TLS: whole messages out in order, each received one handed on.
struct Peer : std::enable_shared_from_this<Peer> {
    std::function<void(std::shared_ptr<const std::string>, bool binary)> onMessage;
    std::function<void(std::string reason)> onClose;
    bool ended = false;

    virtual ~Peer() = default;
    virtual void send(std::shared_ptr<const std::string> data, bool binary) = 0;
    virtual void end(std::string reason) = 0;
};

template <class Stream> struct PeerOver final : Peer {
    websocket::stream<Stream> ws;
    beast::flat_buffer buffer;
    std::deque<std::pair<std::shared_ptr<const std::string>, bool>> outbox;
    bool writing = false;
    std::optional<std::string> closeAfterWrites;

    explicit PeerOver(Stream&& stream) : ws(std::move(stream)) {}

    std::shared_ptr<PeerOver> self() { return std::static_pointer_cast<PeerOver>(shared_from_this()); }

    void read() {
        ws.async_read(buffer, [me = self()](const error_code& ec, size_t) {
            if (ec) {
                me->gone(ec == websocket::error::closed ? std::string(me->ws.reason().reason.c_str()) : "");
                return;
            }
            auto data = std::make_shared<const std::string>(beast::buffers_to_string(me->buffer.data()));
            bool binary = me->ws.got_binary();
            me->buffer.consume(me->buffer.size());
            if (me->onMessage) {
                me->onMessage(std::move(data), binary);
            }
            me->read();
        });
    }

    void gone(std::string reason) {
        if (ended) {
            return;
        }
        ended = true;
        if (auto report = std::move(onClose)) {
            onClose = nullptr;
            report(std::move(reason));
        }
        onMessage = nullptr;
    }

    void send(std::shared_ptr<const std::string> data, bool binary) override {
        if (ended || closeAfterWrites) {
            return;
        }
        outbox.emplace_back(std::move(data), binary);
        if (!writing) {
            write();
        }
    }

    void write() {
        writing = true;
        ws.binary(outbox.front().second);
        ws.async_write(asio::buffer(*outbox.front().first), [me = self()](const error_code& ec, size_t) {
            me->writing = false;
            me->outbox.pop_front();
            if (ec) {
                me->gone("");
                return;
            }
            if (!me->outbox.empty()) {
                me->write();
            } else if (me->closeAfterWrites) {
                me->closeNow(*me->closeAfterWrites);
            }
        });
    }

    void end(std::string reason) override {
        if (ended || closeAfterWrites) {
            return;
        }
        if (writing) {
            closeAfterWrites = reason;
            return;
        }
        closeNow(reason);
    }

    void closeNow(const std::string& reason) {
        websocket::close_reason why(websocket::close_code::normal);
        why.reason = reason.substr(0, 120);
        ws.async_close(why, [me = self()](const error_code&) { me->gone(""); });
    }
};

struct Pending {
    std::shared_ptr<Peer> connect;
    std::deque<std::shared_ptr<const std::string>> buffered;
    size_t bufferedBytes = 0;
    std::unique_ptr<asio::steady_timer> timer;
};

struct Mac {
    std::string token;
    std::weak_ptr<Peer> listener;
    std::map<std::string, std::shared_ptr<Pending>> pending;
    size_t connections = 0;
};

} // namespace

struct RelayServer::State : std::enable_shared_from_this<RelayServer::State> {
    asio::io_context& io;
    RelayOptions options;
    tcp::acceptor acceptor;
    std::optional<asio::ssl::context> tls;
    std::map<std::string, Mac> macs;
    size_t opening = 0;
    asio::thread_pool pushWorkers{2};
    bool stopped = false;

    State(asio::io_context& io, RelayOptions o) : io(io), options(std::move(o)), acceptor(io) {}

    void accept() {
        acceptor.async_accept(io, [me = shared_from_this()](const error_code& ec, tcp::socket s) {
            if (me->stopped) {
                return;
            }
            if (!ec) {
                me->admit(std::move(s));
            }
            me->accept();
        });
    }

    void admit(tcp::socket socket) {
        if (opening >= options.maxPending) {
            error_code ignored;
            socket.close(ignored);
            return;
        }
        socket.set_option(tcp::no_delay(true));
        ++opening;
        if (tls) {
            auto stream = std::make_shared<beast::ssl_stream<beast::tcp_stream>>(std::move(socket), *tls);
            beast::get_lowest_layer(*stream).expires_after(options.openingTime);
            stream->async_handshake(asio::ssl::stream_base::server,
                                    [me = shared_from_this(), stream](const error_code& ec) {
                                        if (ec) {
                                            --me->opening;
                                            return;
                                        }
                                        me->readRequest(std::move(*stream));
                                    });
        } else {
            beast::tcp_stream stream(std::move(socket));
            stream.expires_after(options.openingTime);
            readRequest(std::move(stream));
        }
    }

    template <class Stream> struct Opening {
        Stream stream;
        beast::flat_buffer buffer;
        http::request_parser<http::string_body> parser;
        explicit Opening(Stream&& s) : stream(std::move(s)) {
            parser.header_limit(8 * 1024);
            parser.body_limit(64 * 1024);
        }
    };

    template <class Stream> void readRequest(Stream stream) {
        auto op = std::make_shared<Opening<Stream>>(std::move(stream));
        http::async_read(op->stream, op->buffer, op->parser,
                         [me = shared_from_this(), op](const error_code& ec, size_t) {
                             --me->opening;
                             if (ec) {
                                 return;
                             }
                             me->route(op);
                         });
    }

    template <class Stream>
    void answer(const std::shared_ptr<Opening<Stream>>& op, http::status status, std::string body = {}) {
        auto res = std::make_shared<http::response<http::string_body>>(status, op->parser.get().version());
        res->set(http::field::server, "tovwelmo-relay");
        res->set(http::field::content_type, "text/plain");
        res->keep_alive(false);
        res->body() = std::move(body);
        res->prepare_payload();
        http::async_write(op->stream, *res, [op, res](const error_code&, size_t) {
            error_code ignored;
            beast::get_lowest_layer(op->stream).socket().shutdown(tcp::socket::shutdown_both, ignored);
        });
    }

    template <class Stream> void route(const std::shared_ptr<Opening<Stream>>& op) {
        auto& req = op->parser.get();
        std::string target(req.target());
        auto url = Url::parse("http://relay" + target);
        if (!url || url->path.substr(0, apiRoot.size()) != apiRoot) {
            answer(op, http::status::not_found);
            return;
        }
        std::string rest = url->path.substr(apiRoot.size());
        size_t slash = rest.find('/');
        std::string macID = rest.substr(0, slash);
        std::string what = slash == std::string::npos ? "" : rest.substr(slash + 1);
        std::optional<std::string> token;
        for (const auto& item : url->queryItems()) {
            if (item.name == "token" && item.value) {
                token = item.value;
            }
        }
        if (!WelmoRelayURL::validStreamID(macID)) {
            answer(op, http::status::not_found);
            return;
        }
        bool upgrade = websocket::is_upgrade(req);
        if (what == "push") {
            if (req.method() != http::verb::post) {
                answer(op, http::status::method_not_allowed);
                return;
            }
            push(op, macID);
            return;
        }
        if (!upgrade) {
            answer(op, http::status::upgrade_required);
            return;
        }
        if (what == "listen") {
            listen(op, macID, token);
        } else if (what == "connect") {
            connect(op, macID);
        } else if (what.substr(0, 7) == "stream/" && WelmoRelayURL::validStreamID(what.substr(7))) {
            stream(op, macID, what.substr(7), token);
        } else {
            answer(op, http::status::not_found);
        }
    }

    bool tokenFits(const std::string& macID, const std::optional<std::string>& token) {
        auto it = macs.find(macID);
        return token && it != macs.end() && sameToken(it->second.token, *token);
    }

    // The upgrade answered; `then` gets the peer, which starts reading once `then` has wired it.
    template <class Stream>
    void upgrade(const std::shared_ptr<Opening<Stream>>& op,
                 std::function<void(std::shared_ptr<Peer>)> then) {
        auto peer = std::make_shared<PeerOver<Stream>>(std::move(op->stream));
        beast::get_lowest_layer(peer->ws).expires_never();
        auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
        timeouts.handshake_timeout = options.openingTime;
        peer->ws.set_option(timeouts);
        peer->ws.read_message_max(maxMessage);
        peer->ws.auto_fragment(false);
        peer->ws.async_accept(op->parser.release(),
                              [me = shared_from_this(), peer, then](const error_code& ec) {
                                  if (ec) {
                                      return;
                                  }
                                  then(peer);
                                  peer->read();
                              });
    }

    template <class Stream>
    void listen(const std::shared_ptr<Opening<Stream>>& op, const std::string& macID,
                const std::optional<std::string>& token) {
        if (!token || token->empty() || token->size() > 512) {
            answer(op, http::status::unauthorized);
            return;
        }
        auto it = macs.find(macID);
        if (it != macs.end() && !sameToken(it->second.token, *token)) {
            note("listen refused for " + macID);
            answer(op, http::status::unauthorized);
            return;
        }
        upgrade(op, [me = shared_from_this(), macID, token = *token](std::shared_ptr<Peer> peer) {
            auto [at, added] = me->macs.try_emplace(macID);
            if (added) {
                at->second.token = token;
                note("token bound for " + macID);
            }
            if (auto old = at->second.listener.lock()) {
                old->onClose = nullptr;
                old->end("replaced");
            }
            at->second.listener = peer;
            note("listening: " + macID);
        });
    }

    template <class Stream>
    void connect(const std::shared_ptr<Opening<Stream>>& op, const std::string& macID) {
        auto it = macs.find(macID);
        auto listener = it == macs.end() ? nullptr : it->second.listener.lock();
        if (!listener || listener->ended) {
            answer(op, http::status::service_unavailable, "Mac offline");
            return;
        }
        if (it->second.connections >= options.maxPerMac) {
            answer(op, http::status::too_many_requests);
            return;
        }
        upgrade(op,
                [me = shared_from_this(), macID](std::shared_ptr<Peer> peer) { me->announce(macID, peer); });
    }

    void announce(const std::string& macID, std::shared_ptr<Peer> peer) {
        Mac& mac = macs[macID];
        auto listener = mac.listener.lock();
        std::weak_ptr<State> weakMe = shared_from_this();
        if (!listener || listener->ended) {
            peer->end("Mac offline");
            return;
        }
        ++mac.connections;
        uint8_t raw[16];
        randomBytes(raw, sizeof raw);
        std::string streamID = base64URLEncoded(ByteView(raw, sizeof raw));
        auto pending = std::make_shared<Pending>();
        pending->connect = peer;
        std::weak_ptr<Pending> weak = pending;
        peer->onMessage = [weak, weakPeer = std::weak_ptr<Peer>(peer),
                           limit = options.maxBuffered](std::shared_ptr<const std::string> data, bool) {
            auto p = weak.lock();
            if (!p) {
                return;
            }
            p->bufferedBytes += data->size();
            p->buffered.push_back(std::move(data));
            if (p->bufferedBytes > limit) {
                if (auto peer = weakPeer.lock()) {
                    peer->end("too much before the Mac answered");
                }
            }
        };
        peer->onClose = [weakMe, macID, streamID](std::string) {
            if (auto me = weakMe.lock()) {
                Mac& mac = me->macs[macID];
                --mac.connections;
                mac.pending.erase(streamID);
            }
        };
        pending->timer = std::make_unique<asio::steady_timer>(io, options.openingTime);
        pending->timer->async_wait([weakMe, macID, streamID](const error_code& ec) {
            auto me = weakMe.lock();
            if (ec || !me) {
                return;
            }
            Mac& mac = me->macs[macID];
            auto found = mac.pending.find(streamID);
            if (found != mac.pending.end()) {
                auto connect = found->second->connect;
                mac.pending.erase(found);
                connect->end("Mac did not answer");
            }
        });
        mac.pending[streamID] = pending;
        nlohmann::json announcement = {{"stream", streamID}};
        listener->send(std::make_shared<const std::string>(announcement.dump()), false);
    }

    template <class Stream>
    void stream(const std::shared_ptr<Opening<Stream>>& op, const std::string& macID,
                const std::string& streamID, const std::optional<std::string>& token) {
        if (!tokenFits(macID, token)) {
            answer(op, http::status::unauthorized);
            return;
        }
        Mac& mac = macs[macID];
        auto found = mac.pending.find(streamID);
        if (found == mac.pending.end()) {
            answer(op, http::status::not_found);
            return;
        }
        auto pending = found->second;
        mac.pending.erase(found);
        pending->timer->cancel();
        upgrade(op, [me = shared_from_this(), pending, macID](std::shared_ptr<Peer> peer) {
            auto connect = pending->connect;
            if (connect->ended) {
                peer->end("the device went away");
                return;
            }
            std::weak_ptr<Peer> weakConnect = connect;
            std::weak_ptr<Peer> weakStream = peer;
            for (auto& data : pending->buffered) {
                peer->send(data, true);
            }
            pending->buffered.clear();
            connect->onMessage = [weakStream](std::shared_ptr<const std::string> data, bool binary) {
                if (auto s = weakStream.lock()) {
                    s->send(std::move(data), binary);
                }
            };
            peer->onMessage = [weakConnect](std::shared_ptr<const std::string> data, bool binary) {
                if (auto c = weakConnect.lock()) {
                    c->send(std::move(data), binary);
                }
            };
            std::weak_ptr<State> weakMe = me;
            connect->onClose = [weakMe, macID, weakStream](std::string reason) {
                if (auto me = weakMe.lock()) {
                    --me->macs[macID].connections;
                }
                if (auto s = weakStream.lock()) {
                    s->end(reason);
                }
            };
            peer->onClose = [weakConnect](std::string reason) {
                if (auto c = weakConnect.lock()) {
                    c->end(reason);
                }
            };
        });
    }

    template <class Stream> void push(const std::shared_ptr<Opening<Stream>>& op, const std::string& macID) {
        auto& req = op->parser.get();
        std::string auth(req[http::field::authorization]);
        std::optional<std::string> token;
        if (auth.substr(0, 7) == "Bearer ") {
            token = auth.substr(7);
        }
        if (!tokenFits(macID, token)) {
            note("push refused for " + macID);
            answer(op, http::status::unauthorized);
            return;
        }
        auto body = nlohmann::json::parse(req.body(), nullptr, false);
        bool wellFormed = body.is_object() && body.contains("device") && body["device"].is_string() &&
                          body.contains("payload") && body["payload"].is_string() && body.contains("kind") &&
                          body["kind"].is_string();
        if (!wellFormed || !options.sink) {
            answer(op, wellFormed ? http::status::service_unavailable : http::status::bad_request);
            return;
        }
        std::string text = req.body();
        asio::post(pushWorkers, [me = shared_from_this(), op, macID, text] {
            int status = me->options.sink(macID, text);
            asio::post(me->io, [me, op, status] {
                me->answer(op, http::int_to_status(unsigned(status)) == http::status::unknown
                                   ? http::status::bad_gateway
                                   : http::int_to_status(unsigned(status)));
            });
        });
    }
};

RelayServer::RelayServer(asio::io_context& io, RelayOptions options)
    : state_(std::make_shared<State>(io, std::move(options))) {
    auto& s = *state_;
    if (s.options.tlsCert || s.options.tlsKey) {
        if (!s.options.tlsCert || !s.options.tlsKey) {
            throw std::runtime_error("TLS needs both a certificate and a key file");
        }
        s.tls.emplace(asio::ssl::context::tls_server);
        error_code ec;
        s.tls->use_certificate_chain_file(*s.options.tlsCert, ec);
        if (!ec) {
            s.tls->use_private_key_file(*s.options.tlsKey, asio::ssl::context::pem, ec);
        }
        if (ec) {
            throw std::runtime_error("cannot load the TLS certificate or key: " + ec.message());
        }
    }
    error_code ec;
    auto address = asio::ip::make_address(s.options.address, ec);
    if (ec) {
        throw std::runtime_error("not an address: " + s.options.address);
    }
    tcp::endpoint endpoint(address, s.options.port);
    s.acceptor.open(endpoint.protocol(), ec);
    if (!ec) {
        s.acceptor.set_option(asio::socket_base::reuse_address(true), ec);
        s.acceptor.bind(endpoint, ec);
    }
    if (!ec) {
        s.acceptor.listen(asio::socket_base::max_listen_connections, ec);
    }
    if (ec) {
        throw std::runtime_error("cannot listen on " + s.options.address + ":" +
                                 std::to_string(s.options.port) + ": " + ec.message());
    }
    s.accept();
}

RelayServer::~RelayServer() {
    stop();
    state_->pushWorkers.join();
}

uint16_t RelayServer::port() const {
    return state_->acceptor.local_endpoint().port();
}

void RelayServer::stop() {
    auto state = state_;
    asio::post(state->io, [state] {
        state->stopped = true;
        error_code ignored;
        state->acceptor.close(ignored);
    });
}

PushSink pushLog(std::string path) {
    return [path](const std::string& macID, const std::string& body) {
        auto entry = nlohmann::json::parse(body, nullptr, false);
        nlohmann::json line = {{"mac", macID}, {"push", entry}};
        std::string text = line.dump() + "\n";
        int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) {
            return 503;
        }
        bool whole = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
        ::close(fd);
        return whole ? 200 : 503;
    };
}

PushSink pushForward(std::string url) {
    return [url](const std::string& macID, const std::string& body) {
        CURL* curl = curl_easy_init();
        if (!curl) {
            return 502;
        }
        curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
        std::string macHeader = "X-Welmo-Mac: " + macID;
        headers = curl_slist_append(headers, macHeader.c_str());
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, long(body.size()));
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(
            curl, CURLOPT_WRITEFUNCTION,
            +[](char*, size_t size, size_t n, void*) -> size_t { return size * n; });
        long status = 502;
        if (curl_easy_perform(curl) == CURLE_OK) {
            curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        }
        curl_slist_free_all(headers);
        curl_easy_cleanup(curl);
        return int(status);
    };
}

} // namespace welmo::relay
