#include "RemoteCore/WebSocketPipe.hpp"

#include "RemoteCore/RelayTLS.hpp"
#include "RemoteCore/Secret.hpp"
#include "RemoteCore/WebSocketFrameReader.hpp"
#include "RemoteCore/WebSocketFrames.hpp"
#include "core/common/Base64.hpp"
#include "core/common/PathText.hpp"

#include <array>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <chrono>
#include <cstring>
#include <deque>
#include <sodium.h>
#include <utility>

namespace welmo {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using boost::system::error_code;
using tcp = asio::ip::tcp;
using websocketframes::acceptFor;
using websocketframes::applyMask;
using websocketframes::binaryFrame;
using websocketframes::closeFrame;
using websocketframes::frameHeader;
using websocketframes::FrameReader;
using websocketframes::pingFrame;
using websocketframes::pongFrame;

namespace {

// For the peer to answer our close frame, or for a close frame of ours to go out.
constexpr auto closingTime = std::chrono::seconds(5);
// What one read takes in at most: many frames of a busy pipe at once.
constexpr size_t readRoom = 256 * 1024;
// A payload at least this long with nothing else buffered is read straight into its message.
constexpr size_t directRead = 16 * 1024;
// What one write gathers at most, so that the first of many messages is not held back long.
constexpr size_t batchBytes = 1'048'576;
constexpr size_t batchMessages = 32;

// Close codes this pipe sends.
constexpr uint16_t normalClosure = 1000;
constexpr uint16_t tryAgainLater = 1013;

std::string bareHost(const std::string& host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        return host.substr(1, host.size() - 2);
    }
    return host;
}

// Masking keys from a stream cipher keyed once from the system's random source: unpredictable to
// anyone on the path, without asking the kernel for four bytes each frame.
class MaskKeys {
  public:
    MaskKeys() { randomBytes(key_.data(), key_.size()); }
    ~MaskKeys() { wipe(key_.data(), key_.size()); }
    MaskKeys(const MaskKeys&) = delete;
    MaskKeys& operator=(const MaskKeys&) = delete;

    std::array<uint8_t, 4> next() {
        if (at_ == block_.size()) {
            uint8_t nonce[crypto_stream_chacha20_NONCEBYTES] = {};
            std::memcpy(nonce, &counter_, sizeof counter_);
            ++counter_;
            crypto_stream_chacha20(block_.data(), block_.size(), nonce, key_.data());
            at_ = 0;
        }
        std::array<uint8_t, 4> k;
        std::memcpy(k.data(), block_.data() + at_, 4);
        at_ += 4;
        return k;
    }

  private:
    std::array<uint8_t, crypto_stream_chacha20_KEYBYTES> key_;
    std::array<uint8_t, 4096> block_{};
    size_t at_ = block_.size();
    uint64_t counter_ = 0;
};

// Whether a comma-separated header value holds `token`, in any case.
bool headerHas(std::string_view value, std::string_view token) {
    while (!value.empty()) {
        size_t comma = value.find(',');
        std::string_view item = value.substr(0, comma);
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) {
            item.remove_prefix(1);
        }
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) {
            item.remove_suffix(1);
        }
        if (beast::iequals(item, token)) {
            return true;
        }
        if (comma == std::string_view::npos) {
            break;
        }
        value.remove_prefix(comma + 1);
    }
    return false;
}

// A frame of ours that is not a message: a ping, a pong or a close, masked and whole.
struct ControlOut {
    std::array<uint8_t, 2 + 4 + 125> bytes{};
    size_t size = 0;
};

} // namespace

struct WebSocketPipe::Session : std::enable_shared_from_this<WebSocketPipe::Session> {
    MessagePipe::Queue queue;
    MessagePipe::Ready ready = [] {};
    MessagePipe::Message message = [](Bytes) {};
    MessagePipe::Closed closed = [](std::optional<std::string>) {};
    // Reported its end (or was closed by its user); nothing more goes out but a close frame.
    bool done = false;
    bool open = false;
    // The TCP connection is closed.
    bool dropped = false;
    bool writing = false;
    std::deque<Bytes> outbox;
    size_t outboxBytes = 0;
    bool overflowing = false;
    std::function<void()> sent = [] {};
    // Who waits for the pong of the ping in flight.
    std::deque<std::function<void(bool)>> pongs;
    std::chrono::milliseconds pongTime = WebSocketPipe::defaultPongTime;
    std::chrono::milliseconds idleTime = WebSocketPipe::defaultIdleTime;
    std::optional<asio::steady_timer> pongDeadline;
    std::optional<asio::steady_timer> idleTimer;
    std::optional<asio::steady_timer> closeDeadline;
    // Something came since the idle timer last looked; the idle timer has pinged for it.
    bool heard = true;
    bool idlePinged = false;
    // Storage kept for later messages.
    std::vector<Bytes> spare;
    std::vector<Bytes> sentSpare;
    // The answer to the upgrade, once one came (a response made before holds 200).
    http::response<http::string_body> upgradeAnswer;
    bool answerCame = false;
    std::chrono::milliseconds openingTime = WebSocketPipe::defaultOpeningTime;
    // The close frame we send: code and reason.
    uint16_t closeCode = normalClosure;
    std::string closeReason;
    MaskKeys maskKeys;

    virtual ~Session() = default;
    virtual void begin(const Url& url) = 0;
    virtual void write() = 0;
    // Sends a close frame once what is being written has gone; `awaitAnswer` keeps reading until
    // the peer's close frame comes, otherwise the connection ends as soon as ours is out.
    virtual void sendClose(bool awaitAnswer) = 0;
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

    // Reports the end once; what runs after it is the close of the connection.
    void report(std::optional<std::string> reason) {
        if (done) {
            return;
        }
        done = true;
        tell(std::move(reason));
    }

    void tell(std::optional<std::string> reason) {
        auto r = std::move(closed);
        closed = [](std::optional<std::string>) {};
        r(std::move(reason));
        unanswered();
    }

    // Ends at once, without a close frame.
    void finish(std::optional<std::string> reason) {
        bool wasDone = done;
        drop();
        if (!wasDone) {
            tell(std::move(reason));
        }
    }

    // Ends for a fault of the peer's: says why in a close frame, reports `reason`, then goes.
    void fail(uint16_t code, const std::string& reason) {
        if (done) {
            // Waiting for the answer to our close: a broken frame ends the wait.
            drop();
            return;
        }
        closeCode = code;
        closeReason = reason.substr(0, 120);
        dropQueued();
        report(reason);
        sendClose(false);
    }

    // Messages not yet handed to the transport are dropped; those being written go on.
    virtual void dropQueued() = 0;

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
        if (done) {
            return;
        }
        if (reason) {
            closeCode = tryAgainLater;
            closeReason = reason->substr(0, 120);
        }
        report(reason);
        if (open) {
            dropQueued();
            sendClose(true);
        } else {
            drop();
        }
    }

    // The text a failed upgrade or connection ends with.
    std::string openingFailure(const error_code& ec) const {
        unsigned status = answerCame ? upgradeAnswer.result_int() : 0;
        if (status == 0 && ec == beast::error::timeout) {
            return "the request timed out";
        }
        if (status == 503) {
            return "Mac offline";
        }
        if (status != 0 && status != 101) {
            return "HTTP " + std::to_string(status);
        }
        return ec ? ec.message() : "not a WebSocket upgrade";
    }
};

namespace {

template <class Stream> struct SessionOver final : WebSocketPipe::Session {
    Stream stream;
    tcp::resolver resolver;
    std::string host;
    std::string target;
    std::string key;
    http::request<http::empty_body> request;
    beast::flat_buffer answerBuffer;
    std::optional<http::response_parser<http::string_body>> answerParser;

    // What came and is not yet parsed: [readAt, readEnd) of `readBuffer`.
    std::unique_ptr<uint8_t[]> readBuffer;
    size_t readAt = 0;
    size_t readEnd = 0;
    bool reading = false;
    FrameReader reader;
    // The message being put together.
    Bytes body;
    // After our close frame: reading on until the peer's.
    bool awaitingClose = false;
    bool closeQueued = false;
    bool closeAwaitsAnswer = false;
    bool closeSent = false;

    // What goes out next: control frames first (each whole), then messages.
    std::deque<ControlOut> controls;
    size_t batchedControls = 0;
    size_t batchedMessages = 0;
    bool batchedClose = false;
    std::vector<std::array<uint8_t, 14>> heads;
    std::vector<asio::const_buffer> buffers;
    ControlOut closeOut;

    template <class... Args>
    explicit SessionOver(MessagePipe::Queue q, Args&&... args)
        : stream(q, std::forward<Args>(args)...), resolver(q),
          reader(false, MessagePipe::maxMessage,
                 [this](size_t have, size_t size) { return room(have, size); }) {
        queue = q;
    }

    std::shared_ptr<SessionOver> self() { return std::static_pointer_cast<SessionOver>(shared_from_this()); }

    static constexpr bool tls = !std::is_same_v<Stream, beast::tcp_stream>;

    auto& lowest() { return beast::get_lowest_layer(stream); }

    void begin(const Url& url) override {
        host = bareHost(url.host);
        target = url.path.empty() ? "/" : url.path;
        if (url.query) {
            target += "?" + *url.query;
        }
        std::string port = url.port ? std::to_string(*url.port) : (tls ? "443" : "80");
        std::string hostHeader = url.host + (url.port ? ":" + std::to_string(*url.port) : "");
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
                    me->lowest().expires_after(me->openingTime);
                    me->lowest().async_connect(
                        results, asio::bind_executor(
                                     me->queue, [me, hostHeader](const error_code& ec, const tcp::endpoint&) {
                                         if (me->done) {
                                             return;
                                         }
                                         if (ec) {
                                             me->finish(ec.message());
                                             return;
                                         }
                                         me->lowest().socket().set_option(tcp::no_delay(true));
                                         me->secure(hostHeader);
                                     }));
                }));
    }

    void secure(const std::string& hostHeader) {
        if constexpr (tls) {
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
            return relayTLSFailure(stream.native_handle(), ec);
        }
        return ec.message();
    }

    void upgrade(const std::string& hostHeader) {
        uint8_t nonce[16];
        randomBytes(nonce, sizeof nonce);
        key = base64Encoded(ByteView(nonce, sizeof nonce));
        request = http::request<http::empty_body>(http::verb::get, target, 11);
        request.set(http::field::host, hostHeader);
        request.set(http::field::upgrade, "websocket");
        request.set(http::field::connection, "Upgrade");
        request.set(http::field::sec_websocket_key, key);
        request.set(http::field::sec_websocket_version, "13");
        request.set(http::field::user_agent, "tovik-welmo");
        lowest().expires_after(openingTime);
        http::async_write(stream, request,
                          asio::bind_executor(queue, [me = self()](const error_code& ec, size_t) {
                              if (me->done) {
                                  return;
                              }
                              if (ec) {
                                  me->finish(me->openingFailure(ec));
                                  return;
                              }
                              me->readAnswer();
                          }));
    }

    void readAnswer() {
        answerParser.emplace();
        answerParser->header_limit(8 * 1024);
        answerParser->body_limit(64 * 1024);
        http::async_read(stream, answerBuffer, *answerParser,
                         asio::bind_executor(queue, [me = self()](const error_code& ec, size_t) {
                             if (me->done) {
                                 return;
                             }
                             if (ec) {
                                 me->finish(me->openingFailure(ec));
                                 return;
                             }
                             me->upgradeAnswer = me->answerParser->release();
                             me->answerCame = true;
                             me->answered();
                         }));
    }

    void answered() {
        const auto& answer = upgradeAnswer;
        if (answer.result() != http::status::switching_protocols) {
            finish(openingFailure({}));
            return;
        }
        if (!headerHas(answer[http::field::upgrade], "websocket") ||
            !headerHas(answer[http::field::connection], "upgrade") ||
            answer[http::field::sec_websocket_accept] != acceptFor(key)) {
            finish("not a WebSocket upgrade");
            return;
        }
        // No extension or subprotocol was asked for, so none may be answered.
        if (answer.count(http::field::sec_websocket_extensions) > 0 ||
            answer.count(http::field::sec_websocket_protocol) > 0) {
            finish("not a WebSocket upgrade");
            return;
        }
        lowest().expires_never();
        readBuffer.reset(new uint8_t[readRoom]);
        // Frames the peer sent right behind its answer came with it.
        auto early = answerBuffer.data();
        readEnd = asio::buffer_copy(asio::buffer(readBuffer.get(), readRoom), early);
        if (readEnd < early.size()) {
            fail(websocketframes::protocolError, "too much right after the upgrade");
            return;
        }
        answerBuffer = {};
        open = true;
        watchIdle();
        ready();
        if (done) {
            return;
        }
        parse();
        if (readable()) {
            read();
        }
        if (!writing && (!outbox.empty() || !controls.empty())) {
            write();
        }
    }

    // Every wait on the peer has an end: a silent peer is pinged halfway, then dropped.
    void watchIdle() {
        if (idleTime.count() <= 0) {
            return;
        }
        if (!idleTimer) {
            idleTimer.emplace(queue);
        }
        idleTimer->expires_after(idleTime / 2);
        idleTimer->async_wait([weak = weak_from_this()](const error_code& ec) {
            auto base = weak.lock();
            if (ec || !base || base->done) {
                return;
            }
            auto* me = static_cast<SessionOver*>(base.get());
            if (me->heard) {
                me->heard = false;
                me->idlePinged = false;
            } else if (!me->idlePinged) {
                me->idlePinged = true;
                me->sendPing();
            } else {
                me->finish("the peer went silent");
                return;
            }
            me->watchIdle();
        });
    }

    bool readable() const { return !dropped && (!done || awaitingClose); }

    void read() {
        if (reading || !readable()) {
            return;
        }
        if (done) {
            reader.discardMessages();
        }
        std::array<asio::mutable_buffer, 2> into;
        size_t rest = 0;
        uint8_t* directAt = readAt == readEnd ? reader.directInto(rest) : nullptr;
        bool direct = directAt && rest >= directRead;
        if (direct) {
            // A long payload with nothing before it: straight into its message, and what follows it
            // (the next headers) into the read buffer in the same read.
            into[0] = asio::buffer(directAt, rest);
            into[1] = asio::buffer(readBuffer.get(), readRoom);
            readAt = readEnd = 0;
        } else {
            if (readAt == readEnd) {
                readAt = readEnd = 0;
            } else if (readAt > 0) {
                std::memmove(readBuffer.get(), readBuffer.get() + readAt, readEnd - readAt);
                readEnd -= readAt;
                readAt = 0;
            }
            into[0] = asio::buffer(readBuffer.get() + readEnd, readRoom - readEnd);
        }
        reading = true;
        auto handler =
            asio::bind_executor(queue, [weak = weak_from_this(), direct](const error_code& ec, size_t got) {
                auto base = weak.lock();
                if (!base) {
                    return;
                }
                auto* me = static_cast<SessionOver*>(base.get());
                me->reading = false;
                me->received(ec, got, direct);
            });
        if (direct) {
            stream.async_read_some(into, std::move(handler));
        } else {
            stream.async_read_some(into[0], std::move(handler));
        }
    }

    void received(const error_code& ec, size_t got, bool direct) {
        if (!readable()) {
            return;
        }
        if (ec) {
            if (done) {
                drop();
            } else if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) {
                finish("the connection ended without a close");
            } else {
                finish(ec.message());
            }
            return;
        }
        heard = true;
        if (direct) {
            size_t used = 0;
            auto e = reader.directRead(got, used);
            readEnd = got - used;
            handle(e);
        } else {
            readEnd += got;
        }
        if (readable()) {
            parse();
        }
        if (readable()) {
            read();
        }
    }

    // Takes in every header and payload byte buffered.
    void parse() {
        while (readable() && readAt < readEnd) {
            if (done) {
                reader.discardMessages();
            }
            size_t used = 0;
            auto e = reader.read(readBuffer.get() + readAt, readEnd - readAt, used);
            readAt += used;
            if (e.kind == FrameReader::Event::Kind::none) {
                return;
            }
            handle(e);
        }
    }

    void handle(const FrameReader::Event& e) {
        using Kind = FrameReader::Event::Kind;
        switch (e.kind) {
        case Kind::none:
            return;
        case Kind::fault:
            fail(e.code, e.reason);
            return;
        case Kind::close:
            peerClosed(e.code, e.payload);
            return;
        case Kind::ping:
            if (!done) {
                queueControl(pongFrame, reinterpret_cast<const uint8_t*>(e.payload.data()), e.payload.size());
            }
            return;
        case Kind::pong:
            if (!done) {
                pong();
            }
            return;
        case Kind::message:
            if (!done) {
                delivered(e.size);
            }
            return;
        }
    }

    // Storage for the message up to `size` bytes, kept from earlier messages where there is some.
    uint8_t* room(size_t have, size_t size) {
        if (have == 0 && body.empty() && !spare.empty()) {
            body = std::move(spare.back());
            spare.pop_back();
        }
        if (body.size() < size) {
            if (body.capacity() < size) {
                body.reserve(std::min(std::max(size, 2 * body.capacity()), MessagePipe::maxMessage));
            }
            body.resize(size);
        }
        return body.data();
    }

    void delivered(size_t size) {
        Bytes bytes;
        if (size * 4 < body.size()) {
            // A small message gets storage of its own size; the large one stays for the next, so a
            // flood of small messages never holds large storage each.
            bytes.assign(body.begin(), body.begin() + std::ptrdiff_t(size));
        } else {
            bytes = std::exchange(body, {});
            bytes.resize(size);
        }
        message(std::move(bytes));
    }

    void peerClosed(uint16_t code, std::string_view text) {
        if (done) {
            // The answer to our close: nothing more to hear.
            drop();
            return;
        }
        std::optional<std::string> reason;
        closeCode = code;
        closeReason = std::string(text);
        if (!text.empty()) {
            reason = std::string(text);
        }
        dropQueued();
        report(reason);
        // Our close answers theirs, and then the connection ends.
        sendClose(false);
    }

    void queueControl(uint8_t op, const uint8_t* payload, size_t size) {
        ControlOut out;
        auto k = maskKeys.next();
        size_t n = frameHeader(out.bytes.data(), op, size, &k);
        std::memcpy(out.bytes.data() + n, payload, size);
        applyMask(out.bytes.data() + n, size, k);
        out.size = n + size;
        // A peer that pings without reading would pile up answers: only its newest ping not yet
        // being written gets one.
        bool replaced = false;
        if (op == pongFrame) {
            for (size_t i = writing ? batchedControls : 0; i < controls.size() && !replaced; ++i) {
                if ((controls[i].bytes[0] & 0x0f) == pongFrame) {
                    controls[i] = out;
                    replaced = true;
                }
            }
        }
        if (!replaced) {
            controls.push_back(out);
        }
        if (open && !writing && !dropped) {
            write();
        }
    }

    void sendPing() override {
        if (!done) {
            queueControl(pingFrame, nullptr, 0);
        }
    }

    void dropQueued() override {
        while (outbox.size() > batchedMessages) {
            outboxBytes -= outbox.back().size();
            outbox.pop_back();
        }
    }

    void sendClose(bool awaitAnswer) override {
        if (closeQueued || dropped) {
            return;
        }
        closeQueued = true;
        closeAwaitsAnswer = awaitAnswer;
        uint8_t payload[125];
        size_t size = websocketframes::closePayload(payload, closeCode, closeReason);
        auto k = maskKeys.next();
        size_t n = frameHeader(closeOut.bytes.data(), closeFrame, size, &k);
        std::memcpy(closeOut.bytes.data() + n, payload, size);
        applyMask(closeOut.bytes.data() + n, size, k);
        closeOut.size = n + size;
        controls.clear();
        batchedControls = std::min(batchedControls, controls.size());
        if (!closeDeadline) {
            closeDeadline.emplace(queue);
        }
        closeDeadline->expires_after(closingTime);
        closeDeadline->async_wait([weak = weak_from_this()](const error_code& ec) {
            if (auto me = weak.lock(); me && !ec) {
                me->drop();
            }
        });
        if (!writing) {
            write();
        }
    }

    void write() override {
        if (dropped || !open) {
            return;
        }
        heads.clear();
        buffers.clear();
        batchedControls = 0;
        batchedMessages = 0;
        batchedClose = false;
        for (auto& c : controls) {
            buffers.emplace_back(c.bytes.data(), c.size);
            ++batchedControls;
        }
        if (!done) {
            size_t bytes = 0;
            for (auto& m : outbox) {
                if (batchedMessages == batchMessages ||
                    (batchedMessages > 0 && bytes + m.size() > batchBytes)) {
                    break;
                }
                heads.emplace_back();
                bytes += m.size();
                ++batchedMessages;
            }
            for (size_t i = 0; i < batchedMessages; ++i) {
                auto& m = outbox[i];
                auto k = maskKeys.next();
                size_t n = frameHeader(heads[i].data(), binaryFrame, m.size(), &k);
                applyMask(m.data(), m.size(), k);
                buffers.emplace_back(heads[i].data(), n);
                if (!m.empty()) {
                    buffers.emplace_back(m.data(), m.size());
                }
            }
        }
        if (closeQueued && !closeSent && outbox.size() == batchedMessages) {
            buffers.emplace_back(closeOut.bytes.data(), closeOut.size);
            batchedClose = true;
        }
        if (buffers.empty()) {
            return;
        }
        writing = true;
        asio::async_write(stream, buffers,
                          asio::bind_executor(queue, [weak = weak_from_this()](const error_code& ec, size_t) {
                              auto base = weak.lock();
                              if (!base) {
                                  return;
                              }
                              static_cast<SessionOver*>(base.get())->wrote(ec);
                          }));
    }

    void wrote(const error_code& ec) {
        writing = false;
        if (dropped) {
            return;
        }
        if (ec) {
            finish("send: " + ec.message());
            return;
        }
        for (size_t i = 0; i < batchedControls && !controls.empty(); ++i) {
            controls.pop_front();
        }
        for (size_t i = 0; i < batchedMessages; ++i) {
            auto& sentBody = outbox.front();
            outboxBytes -= sentBody.size();
            if (sentSpare.size() < 24 && sentBody.capacity() <= 64 * 1024) {
                sentSpare.push_back(std::move(sentBody));
            }
            outbox.pop_front();
        }
        bool hadMessages = batchedMessages > 0;
        batchedControls = batchedMessages = 0;
        if (batchedClose) {
            batchedClose = false;
            closeSent = true;
            if (closeAwaitsAnswer && readable()) {
                awaitingClose = true;
                read();
            } else {
                drop();
            }
            return;
        }
        if (!outbox.empty() || !controls.empty() || (closeQueued && !closeSent)) {
            write();
        }
        if (hadMessages && !done) {
            sent();
        }
    }

    void drop() override {
        if (dropped) {
            return;
        }
        dropped = true;
        done = true;
        error_code ignored;
        resolver.cancel();
        lowest().socket().shutdown(tcp::socket::shutdown_both, ignored);
        lowest().socket().close(ignored);
        for (auto* timer : {&idleTimer, &closeDeadline}) {
            if (*timer) {
                (*timer)->cancel();
            }
        }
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
    session_->openingTime = openingTime_;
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
