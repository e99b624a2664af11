#pragma once
// Messages over TCP, each framed by a 4-byte big-endian length. A receiver accepts 1 to 1,048,576
// bytes; anything else ends the pipe with "bad length".

#include "RemoteCore/MessagePipe.hpp"

#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <deque>
#include <memory>
#include <span>
#include <vector>

namespace welmo {

// The framing of the bytes a TCP pipe reads, apart from the socket. The owner reads into the two
// places `space` gives (the rest of the body under way, then the read-ahead), tells `received`
// how much came, and takes from `next` the messages the bytes complete.
class TCPFrameReader {
  public:
    // Bytes asked of the socket at once beyond the message under way: a run of pieces comes in
    // one read, and the kernel acknowledges in large steps.
    static constexpr size_t readAhead = 256 * 1024;

    enum class Step { message, needBytes, badLength };
    // A whole message into `message`, or that the bytes there are not enough, or a length of 0 or
    // over the limit (the stream is then unusable).
    Step next(Bytes& message);
    // Where the next read goes: the rest of the body under way, then the free read-ahead.
    std::array<std::span<uint8_t>, 2> space();
    void received(size_t got);
    // Between two messages: a new message would begin with its length.
    bool inBody() const { return inBody_; }
    // Nothing held of a begun message: the peer may end the stream here.
    bool betweenMessages() const { return !inBody_ && inStart_ == inEnd_; }
    // Storage for bodies, the largest taken first so that as little as possible is zero-filled.
    std::vector<Bytes> spare;

  private:
    void takeBody(uint32_t length);

    // Bytes read past the message under way, [inStart_, inEnd_) of readAhead; never zero-filled.
    std::unique_ptr<uint8_t[]> in_;
    size_t inStart_ = 0;
    size_t inEnd_ = 0;
    // A body under way: its storage is its length, of which bodyHave_ have come.
    Bytes body_;
    bool inBody_ = false;
    size_t bodyHave_ = 0;
};

class TCPPipe final : public MessagePipe, public std::enable_shared_from_this<TCPPipe> {
  public:
    // An accepted or already connected socket: ready as soon as it starts.
    static std::shared_ptr<TCPPipe> make(boost::asio::ip::tcp::socket socket);
    // Connects to the endpoint when it starts; ready once connected.
    static std::shared_ptr<TCPPipe> connecting(Queue queue, boost::asio::ip::tcp::endpoint endpoint);

    void start(Queue queue, Ready ready, Message message, Closed closed) override;
    void send(Bytes bytes) override;
    void close() override;
    // A reset: the peer reads "connection reset", never the quiet end of a refused handshake.
    void refuse(const std::string& reason) override;
    // The peer's data waits in the socket and TCP holds the peer back.
    bool canPause() const override { return true; }
    void pauseReading(bool paused) override;
    // A new body would be zero-filled first, which costs a receiver of large messages more than
    // it is worth.
    void recycle(Bytes storage) override;
    // Bodies sent are kept the same way, for the next messages to be sealed in.
    Bytes spareStorage() override;
    // The storage given back or sent, kept for later messages.
    size_t keptBytes() const;
    size_t outboxBytes() const override { return outboxBytes_; }
    void setOnSent(std::function<void()> onSent) override { onSent_ = std::move(onSent); }

    explicit TCPPipe(boost::asio::ip::tcp::socket socket);

    static constexpr size_t readAhead = TCPFrameReader::readAhead;

  private:
    // Reads straight from the socket while it has data and hands on every whole message; waits
    // for the socket only when it has nothing, then goes on.
    void readOn();
    // Writes what the outbox holds straight away while the socket takes it; waits for room only
    // when it is full, then goes on.
    void writeOn();
    void finish(std::optional<std::string> reason, bool reset = false);

    boost::asio::ip::tcp::socket socket_;
    std::optional<boost::asio::ip::tcp::endpoint> connectTo_;
    Queue queue_;
    Ready ready_ = [] {};
    Message message_ = [](Bytes) {};
    Closed closed_ = [](std::optional<std::string>) {};
    TCPFrameReader reader_;
    bool readWaiting_ = false;
    std::vector<Bytes> sentSpare_;
    struct Outgoing {
        std::array<uint8_t, 4> length;
        Bytes body;
    };
    std::deque<Outgoing> outbox_;
    size_t outboxBytes_ = 0;
    // Bytes of the front message (its length, then its body) already written.
    size_t frontWritten_ = 0;
    std::function<void()> onSent_ = [] {};
    // Waiting for room in the socket.
    bool writeWaiting_ = false;
    // Inside writeOn: a send from what it calls only queues.
    bool writingNow_ = false;
    bool done_ = false;
    bool overflowing_ = false;
    bool paused_ = false;
    // The read loop stopped at a header because the pipe was paused.
    bool stalled_ = false;
};

} // namespace welmo
