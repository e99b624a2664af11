#pragma once
// The pipe's session: what the WebSocket pipe hands its work to, and the session over a plain or a TLS
// stream, whose opening, reading and writing each live in a file of their own.

#include "RemoteCore/Secret.hpp"
#include "RemoteCore/WebSocketFrameReader.hpp"
#include "RemoteCore/WebSocketFrames.hpp"
#include "RemoteCore/WebSocketPipe.hpp"

#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <chrono>
#include <cstring>
#include <deque>
#include <sodium.h>
#include <type_traits>
#include <utility>

namespace welmo {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace websocketsession {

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

// A frame of ours that is not a message: a ping, a pong or a close, masked and whole.
struct ControlOut {
    std::array<uint8_t, 2 + 4 + 125> bytes{};
    size_t size = 0;
};

} // namespace websocketsession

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
    uint16_t closeCode = websocketsession::normalClosure;
    std::string closeReason;
    websocketsession::MaskKeys maskKeys;

    virtual ~Session() = default;
    virtual void begin(const Url& url) = 0;
    virtual void write() = 0;
    // Sends a close frame once what is being written has gone; `awaitAnswer` keeps reading until
    // the peer's close frame comes, otherwise the connection ends as soon as ours is out.
    virtual void sendClose(bool awaitAnswer) = 0;
    virtual void drop() = 0;
    virtual void sendPing() = 0;

    // Messages not yet handed to the transport are dropped; those being written go on.
    virtual void dropQueued() = 0;

    void unanswered();
    void ping(std::function<void(bool)> answered);
    void pong();
    // Reports the end once; what runs after it is the close of the connection.
    void report(std::optional<std::string> reason);
    void tell(std::optional<std::string> reason);
    // Ends at once, without a close frame.
    void finish(std::optional<std::string> reason);
    // Ends for a fault of the peer's: says why in a close frame, reports `reason`, then goes.
    void fail(uint16_t code, const std::string& reason);
    void send(Bytes bytes);
    void close(std::optional<std::string> reason = std::nullopt);
    // The text a failed upgrade or connection ends with.
    std::string openingFailure(const boost::system::error_code& ec) const;
};

namespace websocketsession {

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

    // Opening: resolve, connect, TLS, and the upgrade.
    void begin(const Url& url) override;
    void secure(const std::string& hostHeader);
    std::string tlsFailure(const error_code& ec);
    void upgrade(const std::string& hostHeader);
    void readAnswer();
    void answered();

    // Reading frames and handing on messages.
    void watchIdle();
    void read();
    void received(const error_code& ec, size_t got, bool direct);
    // Takes in every header and payload byte buffered.
    void parse();
    void handle(const FrameReader::Event& e);
    // Storage for the message up to `size` bytes, kept from earlier messages where there is some.
    uint8_t* room(size_t have, size_t size);
    void delivered(size_t size);
    void peerClosed(uint16_t code, std::string_view text);
    bool readable() const { return !dropped && (!done || awaitingClose); }

    // Writing: control frames first, then messages, and the close.
    void queueControl(uint8_t op, const uint8_t* payload, size_t size);
    void sendPing() override;
    void dropQueued() override;
    void sendClose(bool awaitAnswer) override;
    void write() override;
    void wrote(const error_code& ec);
    void drop() override;
};

} // namespace websocketsession

} // namespace welmo
