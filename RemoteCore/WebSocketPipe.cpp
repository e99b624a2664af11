#include "RemoteCore/WebSocketPipe.hpp"

#include "RemoteCore/RelayTLS.hpp"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <deque>
#include <mutex>
#include <utility>

namespace welmo {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace http = beast::http;
using boost::system::error_code;
using tcp = asio::ip::tcp;

namespace {

constexpr auto openingTime = std::chrono::seconds(20);

std::string bareHost(const std::string& host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        return host.substr(1, host.size() - 2);
    }
    return host;
}

} // namespace

struct WebSocketPipe::Session : std::enable_shared_from_this<WebSocketPipe::Session> {
    MessagePipe::Queue queue;
    MessagePipe::Ready ready = [] {};
    MessagePipe::Message message = [](Bytes) {};
    MessagePipe::Closed closed = [](std::optional<std::string>) {};
    bool done = false;
    bool open = false;
    bool writing = false;
    bool closeAfterWrites = false;
    std::deque<Bytes> outbox;
    size_t outboxBytes = 0;
    bool overflowing = false;
    std::function<void()> sent = [] {};
    // Who waits for the pong of the ping in flight.
    std::deque<std::function<void(bool)>> pongs;
    std::chrono::milliseconds pongTime = WebSocketPipe::defaultPongTime;
    std::chrono::milliseconds idleTime = WebSocketPipe::defaultIdleTime;
    std::optional<asio::steady_timer> pongDeadline;
    // The message being read and how much of it has come; storage kept for later messages.
    Bytes body;
    size_t have = 0;
    std::vector<Bytes> spare;
    std::vector<Bytes> sentSpare;
    http::response<http::string_body> upgradeAnswer;

    virtual ~Session() = default;
    virtual void begin(const Url& url) = 0;
    virtual void write() = 0;
    // The close frame's code and reason.
    websocket::close_reason closing{websocket::close_code::normal};
    virtual void closeStream() = 0;
    virtual void drop() = 0;
    virtual void sendPing() = 0;

    void unanswered() {
        if (pongDeadline) {
            pongDeadline->cancel();
        }
        auto waiting = std::move(pongs);
        pongs.clear();
        for (auto& answered : waiting) {
            answered(false);
        }
    }

    void ping(std::function<void(bool)> answered) {
        if (done || !open) {
            answered(false);
            return;
        }
        // One ping at a time on the wire: a later asker shares the pong of the one in flight.
        bool inFlight = !pongs.empty();
        pongs.push_back(std::move(answered));
        if (!inFlight) {
            sendPing();
            // A peer that is stopped or cut off still holds the connection open; only its silence tells.
            if (!pongDeadline) {
                pongDeadline.emplace(queue);
            }
            pongDeadline->expires_after(pongTime);
            pongDeadline->async_wait([weak = weak_from_this()](const error_code& ec) {
                auto me = weak.lock();
                if (!ec && me && !me->done && !me->pongs.empty()) {
                    me->finish("no answer to a ping");
                }
            });
        }
    }

    void pong() {
        if (pongDeadline) {
            pongDeadline->cancel();
        }
        auto waiting = std::move(pongs);
        pongs.clear();
        for (auto& answered : waiting) {
            answered(true);
        }
    }

    void finish(std::optional<std::string> reason) {
        if (done) {
            return;
        }
        done = true;
        drop();
        auto report = std::move(closed);
        closed = [](std::optional<std::string>) {};
        report(std::move(reason));
        unanswered();
    }

    void send(Bytes bytes) {
        if (done || overflowing) {
            return;
        }
        if (outboxBytes + bytes.size() > MessagePipe::maxOutbox) {
            // Ended from the queue, not from inside the sender's call.
            overflowing = true;
            asio::post(queue, [weak = weak_from_this()] {
                if (auto me = weak.lock()) {
                    me->finish("send: peer not reading");
                }
            });
            return;
        }
        outboxBytes += bytes.size();
        outbox.push_back(std::move(bytes));
        if (open && !writing) {
            write();
        }
    }

    void close(std::optional<std::string> reason = std::nullopt) {
        if (reason && !done) {
            closing = websocket::close_reason(websocket::close_code::try_again_later);
            closing.reason = reason->substr(0, 120);
        }
        bool wasDone = done;
        done = true;
        if (open && !writing) {
            closeStream();
        } else if (open) {
            closeAfterWrites = true;
        } else {
            drop();
        }
        if (!wasDone) {
            auto report = std::move(closed);
            closed = [](std::optional<std::string>) {};
            report(std::move(reason));
        }
        unanswered();
    }

    // The text a failed upgrade or connection ends with.
    std::string openingFailure(const error_code& ec) const {
        unsigned status = upgradeAnswer.result_int();
        if (status == 503) {
            return "Mac offline";
        }
        if (status != 0) {
            return "HTTP " + std::to_string(status);
        }
        return ec.message();
    }
};

namespace {

template <class Stream> struct SessionOver final : WebSocketPipe::Session {
    websocket::stream<Stream> ws;
    tcp::resolver resolver;
    std::string host;
    std::string target;

    template <class... Args>
    explicit SessionOver(MessagePipe::Queue q, Args&&... args)
        : ws(q, std::forward<Args>(args)...), resolver(q) {
        queue = q;
    }

    std::shared_ptr<SessionOver> self() { return std::static_pointer_cast<SessionOver>(shared_from_this()); }

    static constexpr bool tls = !std::is_same_v<Stream, beast::tcp_stream>;

    void begin(const Url& url) override {
        host = bareHost(url.host);
        target = url.path.empty() ? "/" : url.path;
        if (url.query) {
            target += "?" + *url.query;
        }
        std::string port = url.port ? std::to_string(*url.port) : (tls ? "443" : "80");
        std::string hostHeader = url.host + (url.port ? ":" + std::to_string(*url.port) : "");
        ws.read_message_max(MessagePipe::maxMessage);
        ws.auto_fragment(false);
        // A client masks what it sends through this buffer: a piece goes out in one write, not in
        // fifteen of the default size.
        ws.write_buffer_bytes(64 * 1024);
        resolver.async_resolve(
            host, port,
            asio::bind_executor(
                queue, [me = self(), hostHeader](const error_code& ec, tcp::resolver::results_type results) {
                    if (me->done) {
                        return;
                    }
                    if (ec) {
                        me->finish(ec.message());
                        return;
                    }
                    beast::get_lowest_layer(me->ws).expires_after(openingTime);
                    beast::get_lowest_layer(me->ws).async_connect(
                        results, asio::bind_executor(me->queue, [me, hostHeader](const error_code& ec,
                                                                                 const tcp::endpoint&) {
                            if (me->done) {
                                return;
                            }
                            if (ec) {
                                me->finish(ec.message());
                                return;
                            }
                            beast::get_lowest_layer(me->ws).socket().set_option(tcp::no_delay(true));
                            me->secure(hostHeader);
                        }));
                }));
    }

    void secure(const std::string& hostHeader) {
        if constexpr (tls) {
            auto& stream = ws.next_layer();
            if (!prepareRelayTLS(stream.native_handle(), host)) {
                finish("TLS: cannot name the host");
                return;
            }
            stream.async_handshake(
                asio::ssl::stream_base::client,
                asio::bind_executor(queue, [me = self(), hostHeader](const error_code& ec) {
                    if (me->done) {
                        return;
                    }
                    if (ec) {
                        me->finish(me->tlsFailure(ec));
                        return;
                    }
                    me->upgrade(hostHeader);
                }));
        } else {
            upgrade(hostHeader);
        }
    }

    std::string tlsFailure(const error_code& ec) {
        if constexpr (tls) {
            return relayTLSFailure(ws.next_layer().native_handle(), ec);
        }
        return ec.message();
    }

    void upgrade(const std::string& hostHeader) {
        beast::get_lowest_layer(ws).expires_never();
        auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::client);
        timeouts.handshake_timeout = openingTime;
        // Every wait on the peer has an end: a silent peer is pinged halfway, then dropped.
        timeouts.idle_timeout = idleTime;
        timeouts.keep_alive_pings = true;
        ws.set_option(timeouts);
        ws.async_handshake(upgradeAnswer, hostHeader, target,
                           asio::bind_executor(queue, [me = self()](const error_code& ec) {
                               if (me->done) {
                                   return;
                               }
                               if (ec) {
                                   me->finish(me->openingFailure(ec));
                                   return;
                               }
                               me->binaryOpen();
                           }));
    }

    void binaryOpen() {
        ws.binary(true);
        std::weak_ptr<Session> weak = shared_from_this();
        ws.control_callback([weak](websocket::frame_type kind, beast::string_view) {
            if (auto me = weak.lock(); me && kind == websocket::frame_type::pong) {
                me->pong();
            }
        });
        open = true;
        ready();
        if (done) {
            return;
        }
        read();
        if (!outbox.empty() && !writing) {
            write();
        }
    }

    void read() {
        if (have == 0 && body.empty() && !spare.empty()) {
            body = std::move(spare.back());
            spare.pop_back();
        }
        // Room for what comes next: storage kept from a piece holds a whole piece; beyond it the
        // room doubles, up to the largest message (the stream refuses a larger one itself).
        if (body.size() - have < 4096) {
            body.resize(std::min(std::max(2 * body.size(), size_t(64 * 1024)), MessagePipe::maxMessage));
        }
        if (body.size() == have) {
            finish("message too big");
            return;
        }
        std::weak_ptr<Session> weak = shared_from_this();
        ws.async_read_some(
            asio::buffer(body.data() + have, body.size() - have),
            asio::bind_executor(queue, [weak](const error_code& ec, size_t got) {
                auto base = weak.lock();
                if (!base || base->done) {
                    return;
                }
                auto* me = static_cast<SessionOver*>(base.get());
                if (ec) {
                    if (ec == websocket::error::closed) {
                        std::string reason(me->ws.reason().reason.c_str());
                        me->finish(reason.empty() ? std::nullopt : std::optional<std::string>(reason));
                    } else {
                        me->finish(ec.message());
                    }
                    return;
                }
                me->have += got;
                if (me->ws.is_message_done()) {
                    size_t size = std::exchange(me->have, 0);
                    Bytes bytes;
                    if (size * 4 < me->body.size()) {
                        // A small message gets storage of its own size; the large one stays for the
                        // next, so a flood of small messages never holds large storage each.
                        bytes.assign(me->body.begin(), me->body.begin() + std::ptrdiff_t(size));
                    } else {
                        bytes = std::exchange(me->body, {});
                        bytes.resize(size);
                    }
                    me->message(std::move(bytes));
                }
                if (!me->done) {
                    me->read();
                }
            }));
    }

    void write() override {
        writing = true;
        ws.async_write(asio::buffer(outbox.front()),
                       asio::bind_executor(queue, [me = self()](const error_code& ec, size_t) {
                           me->writing = false;
                           if (me->closeAfterWrites) {
                               me->closeAfterWrites = false;
                               me->closeStream();
                               return;
                           }
                           if (me->done) {
                               return;
                           }
                           if (ec) {
                               me->finish("send: " + ec.message());
                               return;
                           }
                           auto& sentBody = me->outbox.front();
                           me->outboxBytes -= sentBody.size();
                           if (me->sentSpare.size() < 24 && sentBody.capacity() <= 64 * 1024) {
                               me->sentSpare.push_back(std::move(sentBody));
                           }
                           me->outbox.pop_front();
                           if (!me->outbox.empty()) {
                               me->write();
                           }
                           me->sent();
                       }));
    }

    void sendPing() override {
        std::weak_ptr<Session> weak = shared_from_this();
        ws.async_ping({}, asio::bind_executor(queue, [weak](const error_code& ec) {
                          auto me = weak.lock();
                          if (me && ec && !me->done) {
                              me->finish("send: " + ec.message());
                          }
                      }));
    }

    void closeStream() override {
        ws.async_close(closing, asio::bind_executor(queue, [me = self()](const error_code&) { me->drop(); }));
    }

    void drop() override {
        error_code ignored;
        resolver.cancel();
        beast::get_lowest_layer(ws).socket().close(ignored);
    }
};

} // namespace

WebSocketPipe::WebSocketPipe(Url url) : url_(std::move(url)) {}

WebSocketPipe::~WebSocketPipe() {
    if (session_ && !session_->done) {
        // Nobody holds the pipe any more: it ends without a report.
        auto session = session_;
        asio::post(session->queue, [session] {
            session->closed = [](std::optional<std::string>) {};
            session->close();
        });
    }
}

void WebSocketPipe::start(Queue queue, Ready ready, Message message, Closed closed) {
    if (url_.scheme == "wss") {
        session_ = std::make_shared<SessionOver<beast::ssl_stream<beast::tcp_stream>>>(queue, relayTLS());
    } else {
        session_ = std::make_shared<SessionOver<beast::tcp_stream>>(queue);
    }
    session_->pongTime = pongTime_;
    session_->sent = onSent_;
    session_->idleTime = idleTime_;
    session_->ready = std::move(ready);
    session_->message = std::move(message);
    session_->closed = std::move(closed);
    if (url_.scheme != "wss" && url_.scheme != "ws") {
        auto session = session_;
        asio::post(queue, [session] { session->finish("unsupported URL scheme"); });
        return;
    }
    auto session = session_;
    Url url = url_;
    asio::post(queue, [session, url] {
        if (!session->done) {
            session->begin(url);
        }
    });
}

void WebSocketPipe::send(Bytes bytes) {
    if (session_) {
        session_->send(std::move(bytes));
    }
}

void WebSocketPipe::close() {
    if (session_) {
        session_->close();
    }
}

void WebSocketPipe::recycle(Bytes storage) {
    if (session_ && session_->spare.size() < 24 && storage.capacity() > 0 &&
        storage.capacity() <= 64 * 1024) {
        session_->spare.push_back(std::move(storage));
    }
}

Bytes WebSocketPipe::spareStorage() {
    if (!session_ || session_->sentSpare.empty()) {
        return {};
    }
    Bytes storage = std::move(session_->sentSpare.back());
    session_->sentSpare.pop_back();
    return storage;
}

size_t WebSocketPipe::outboxBytes() const {
    return session_ ? session_->outboxBytes : 0;
}

void WebSocketPipe::setOnSent(std::function<void()> onSent) {
    onSent_ = std::move(onSent);
}

void WebSocketPipe::refuse(const std::string& reason) {
    if (session_) {
        session_->close(reason);
    }
}

void WebSocketPipe::ping(std::function<void(bool)> answered) {
    if (!session_) {
        answered(false);
        return;
    }
    session_->ping(std::move(answered));
}

} // namespace welmo
