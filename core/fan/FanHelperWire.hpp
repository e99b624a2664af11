#pragma once
// The fan helper's socket carries one JSON object per call and per reply, each preceded by its
// length as four bytes, highest first. A call that expects a reply carries an id that the reply
// repeats; the heartbeat carries none and gets no reply.

#include "core/common/Record.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace welmo::fanwire {

// Larger frames are refused: no call or reply comes near it.
inline constexpr uint32_t maxFrame = 64 * 1024;

enum class Method { status, setFan, resetAll, heartbeat };

// Every call but the heartbeat has an id; setFan has the fan, its mode ("auto" or "manual") and the
// speed, and the others have none of those.
struct Request {
    Method method = Method::status;
    std::optional<int64_t> id;
    std::optional<int64_t> fan;
    std::optional<std::string> mode;
    std::optional<double> rpm;
};

struct Reply {
    int64_t id = 0;
    std::optional<std::string> status;  // a status call's text
    std::optional<bool> ok;             // setFan and resetAll
    std::optional<std::string> message; // setFan
};

WELMO_RECORD(Method);
WELMO_RECORD(Request);
WELMO_RECORD(Reply);

// The JSON text of a call or reply (a speed that is not finite cannot be written: nothing). A call's
// fields are written as its method has them.
std::optional<std::string> encode(const Request& request);
std::optional<std::string> encode(const Reply& reply);
// Nothing when the text is not a well-formed call or reply; a call's speed may still be any number,
// which the helper judges itself.
std::optional<Request> decodeRequest(std::string_view text);
std::optional<Reply> decodeReply(std::string_view text);

// The frame around a text.
std::string frame(std::string_view text);

// Reassembles frames from a byte stream read in arbitrary pieces.
class FrameReader {
  public:
    // Adds bytes; false once a frame announces more than maxFrame (the stream is then unusable).
    bool add(std::string_view bytes);
    // The next whole frame's text, if one is complete.
    std::optional<std::string> next();
    bool broken() const { return broken_; }

  private:
    std::optional<uint32_t> announced();

    std::string buffer_;
    size_t offset_ = 0;
    bool broken_ = false;
};

} // namespace welmo::fanwire
