/*
 * Turns calls and replies into JSON and back, and frames them on the stream. Before encoding,
 * shaped() drops the fields a method does not carry. After decoding, wellShaped() refuses a call
 * whose fields do not match its method, so both ends keep the same rule. FrameReader holds unread
 * bytes in buffer_ from offset_ on: add() appends them and checks the announced length, and next()
 * hands out whole frames in order and trims the buffer.
 */
#include "core/fan/FanHelperWire.hpp"

#include "core/common/Fields.hpp"

namespace welmo::fanwire {

namespace {

// Method names as written on the wire; a name outside this table fails to decode.
constexpr json::RawValue<Method> kMethods[] = {
    {Method::status, "status"},
    {Method::setFan, "setFan"},
    {Method::resetAll, "resetAll"},
    {Method::heartbeat, "heartbeat"},
};

// Only the fields the method has.
Request shaped(Request r) {
    bool setFan = r.method == Method::setFan;
    if (r.method == Method::heartbeat) {
        r.id.reset();
    }
    if (!setFan) {
        r.fan.reset();
        r.mode.reset();
        r.rpm.reset();
    }
    return r;
}

// Presence must match exactly: an id on every call but the heartbeat, and fan, mode and rpm on
// setFan only. A heartbeat with an id, or a status call with a fan, is refused.
bool wellShaped(const Request& r) {
    bool setFan = r.method == Method::setFan;
    return r.id.has_value() == (r.method != Method::heartbeat) && r.fan.has_value() == setFan &&
           r.mode.has_value() == setFan && r.rpm.has_value() == setFan;
}

} // namespace

WELMO_RAW_VALUES(Method, kMethods, "unknown method")
WELMO_FIELDS(Request, WELMO_FIELD(method), WELMO_FIELD(id), WELMO_FIELD(fan), WELMO_FIELD(mode),
             WELMO_FIELD(rpm))
WELMO_FIELDS(Reply, WELMO_FIELD(id), WELMO_FIELD(status), WELMO_FIELD(ok), WELMO_FIELD(message))

std::optional<std::string> encode(const Request& request) {
    return json::encode(shaped(request));
}

std::optional<std::string> encode(const Reply& reply) {
    return json::encode(reply);
}

std::optional<Request> decodeRequest(std::string_view text) {
    auto r = json::decode<Request>(text);
    if (!r || !wellShaped(*r)) {
        return std::nullopt;
    }
    return r;
}

std::optional<Reply> decodeReply(std::string_view text) {
    return json::decode<Reply>(text);
}

std::string frame(std::string_view text) {
    auto n = uint32_t(text.size());
    // Big-endian length prefix: a 300-byte text gets the bytes 0, 0, 1, 44 in front of it.
    std::string out{char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
    out.append(text);
    return out;
}

bool FrameReader::add(std::string_view bytes) {
    if (broken_) {
        return false;
    }
    buffer_.append(bytes);
    // The announced length is judged at once, so a huge one is refused before its bytes pile up.
    return !announced().has_value() || !broken_;
}

std::optional<uint32_t> FrameReader::announced() {
    if (buffer_.size() - offset_ < 4) {
        return std::nullopt;
    }
    auto b = reinterpret_cast<const uint8_t*>(buffer_.data() + offset_);
    // Bytes are read unsigned so a byte of 0x80 or above is not sign-extended into the higher
    // ones.
    uint32_t n = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    // A length over maxFrame breaks the reader for good but is still returned, so callers look at
    // broken_ after calling.
    if (n > maxFrame) {
        broken_ = true;
    }
    return n;
}

std::optional<std::string> FrameReader::next() {
    if (broken_) {
        return std::nullopt;
    }
    auto n = announced();
    // At least four bytes are known to remain here, so the subtraction cannot wrap; a frame whose
    // body has not fully arrived waits for more bytes.
    if (!n || broken_ || buffer_.size() - offset_ - 4 < *n) {
        return std::nullopt;
    }
    std::string text = buffer_.substr(offset_ + 4, *n);
    offset_ += 4 + *n;
    // An empty remainder resets the buffer; otherwise consumed bytes are erased only once more
    // than maxFrame of them pile up, so many small frames do not shift the buffer on every read.
    if (offset_ == buffer_.size()) {
        buffer_.clear();
        offset_ = 0;
    } else if (offset_ > maxFrame) {
        buffer_.erase(0, offset_);
        offset_ = 0;
    }
    return text;
}

} // namespace welmo::fanwire
