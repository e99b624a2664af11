#pragma once
// Reads WebSocket frames from bytes as they come, in pieces of any size, without a socket: checks
// each header, unmasks, joins fragments into whole messages and hands on one event at a time. The
// relay reads its clients' masked frames with it, the pipe the relay's unmasked ones. What it holds
// is bounded: a control payload of 125 bytes, and the message under way (at most `maxMessage`) in
// storage its owner gives it. Binary messages may instead be passed on frame by frame as their
// bytes come (the relay's pairs), the bound counted over the message all the same.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>

namespace welmo::websocketframes {

enum Opcode : uint8_t {
    continuation = 0,
    textFrame = 1,
    binaryFrame = 2,
    closeFrame = 8,
    pingFrame = 9,
    pongFrame = 10
};

// Close codes for frames a reader refuses.
constexpr uint16_t protocolError = 1002;
constexpr uint16_t invalidData = 1007;
constexpr uint16_t tooBig = 1009;

class FrameReader {
  public:
    // Storage for the message under way: at least `size` bytes, its first `have` bytes those given
    // before (a new block must carry them over). Valid until the next call or the message's end.
    using Room = std::function<uint8_t*(size_t have, size_t size)>;

    // `masked`: whether every frame must be masked (a client's) or none may be (a server's).
    FrameReader(bool masked, size_t maxMessage, Room room);

    struct Event {
        // frame: a passed message's frame begins (its payload then gathers in `Room` storage, taken
        // with `takePassed`); frameEnd: it ended, what is gathered not yet taken.
        enum class Kind { none, message, ping, pong, close, fault, frame, frameEnd };
        Kind kind = Kind::none;
        // message: whether it is text, and its size (its bytes are in the storage from `Room`).
        // frame: its payload's length; frameEnd: the bytes gathered and not yet taken.
        bool text = false;
        size_t size = 0;
        // frame: its opcode (binary or continuation) and whether it ends its message.
        uint8_t opcode = 0;
        bool last = false;
        // ping, pong: the payload; close: the reason. Valid until the next call.
        std::string_view payload;
        // close: the code, 0 when the frame carried none. fault: the close code that says why.
        uint16_t code = 0;
        // fault: what was wrong.
        const char* reason = "";
    };

    // Takes bytes up to the first event and says how many it took; `none` when it took them all
    // without one. After a fault it takes nothing more.
    Event read(const uint8_t* data, size_t size, size_t& used);

    // Where the payload under way may be read straight into (message storage from `Room`), and how
    // much room there is: what is to come of it, at most `most`; nullptr when no message payload is
    // under way.
    uint8_t* directInto(size_t& room, size_t most = SIZE_MAX);
    // What `directInto` would offer at most, before asking for storage: 0 when it would offer none.
    size_t directLeft() const {
        return inPayload_ && opcode_ < closeFrame && !discard_ && !failed_ ? size_t(remaining_) : 0;
    }
    // `count` bytes were read there; `used` says how many of them were the payload's (the rest
    // belongs to what follows it).
    Event directRead(size_t count, size_t& used);

    // From now on message frames are passed over unkept and unchecked, as when waiting for the
    // answer to one's own close frame; control frames are still read.
    void discardMessages() { discard_ = true; }
    // From the next message on, binary messages are passed on frame by frame instead of gathered
    // whole; text messages are still gathered, to be checked as a whole.
    void passBinary() { passBinary_ = true; }
    // Whether a passed frame's payload is under way.
    bool inPassedFrame() const { return inPayload_ && passing_ && opcode_ < closeFrame && !discard_; }
    // Payload bytes of passed frames gathered since the last take: the owner hands them on and the
    // next bytes go into new storage from `Room` (asked with `have` 0).
    size_t passedHave() const { return passing_ ? have_ : 0; }
    size_t takePassed() {
        body_ = nullptr;
        return std::exchange(have_, 0);
    }
    bool failed() const { return failed_; }

  private:
    Event header(const uint8_t* p);
    Event frameDone();
    Event fault(uint16_t code, const char* reason);
    void take(const uint8_t* p, size_t n);

    bool masked_;
    size_t maxMessage_;
    Room room_;
    bool discard_ = false;
    bool passBinary_ = false;
    bool failed_ = false;
    // The frame under way.
    bool inPayload_ = false;
    uint8_t opcode_ = 0;
    bool fin_ = false;
    std::array<uint8_t, 4> key_{};
    uint64_t remaining_ = 0;
    size_t payloadDone_ = 0;
    std::array<uint8_t, 125> control_{};
    size_t controlHave_ = 0;
    // The message under way.
    bool inMessage_ = false;
    bool text_ = false;
    // Passed on frame by frame rather than gathered.
    bool passing_ = false;
    // The frames' lengths so far: what the bound is counted on.
    uint64_t messageSize_ = 0;
    uint8_t* body_ = nullptr;
    size_t have_ = 0;
    // What the last `directInto` offered.
    size_t directRoom_ = 0;
    // A header cut between two reads.
    std::array<uint8_t, 14> partial_{};
    size_t partialHave_ = 0;
};

// Writes a frame's header, masked with `key` when one is given; its length (at most 14).
size_t frameHeader(uint8_t* out, uint8_t opcode, uint64_t length,
                   const std::array<uint8_t, 4>* key = nullptr);

// A close frame's payload: the code and the reason cut to `maxReason` bytes; nothing for code 0.
size_t closePayload(uint8_t* out, uint16_t code, std::string_view reason, size_t maxReason = 123);

} // namespace welmo::websocketframes
