#pragma once
// Messages over TCP, each framed by a 4-byte big-endian length. A receiver accepts 1 to 1,048,576
// bytes; anything else ends the pipe with "bad length".

#include "RemoteCore/MessagePipe.hpp"

#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <deque>
#include <memory>
#include <vector>

namespace welmo {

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

    // Bytes asked of the socket at once beyond the message under way: a run of pieces comes in
    // one read, and the kernel acknowledges in large steps.
    static constexpr size_t readAhead = 256 * 1024;

  private:
    // Reads straight from the socket while it has data and hands on every whole message; waits
    // for the socket only when it has nothing, then goes on.
    void readOn();
    void takeBody(uint32_t length);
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
    // Bytes read past the message under way, [inStart_, inEnd_) of readAhead; never zero-filled.
    std::unique_ptr<uint8_t[]> in_;
    size_t inStart_ = 0;
    size_t inEnd_ = 0;
    // A body under way: its storage is its length, of which bodyHave_ have come.
    Bytes body_;
    bool inBody_ = false;
    size_t bodyHave_ = 0;
    bool readWaiting_ = false;
    std::vector<Bytes> spare_;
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
