/*
 * Turns terminal frames into length-prefixed wire units and back, and rebuilds frames from a
 * stream read in arbitrary pieces. Encoding goes through shared helpers that put a 4-byte
 * big-endian body length before the kind byte; appendWireUnits also splits data over the body
 * limit. TermFrameReader::feed decodes frames lying whole in the incoming bytes where they are. It
 * gathers a cut frame's head into `buffer` in stages that headNeeded sets, then, for a data frame,
 * fills `pending_` straight from later pieces. Once `failed` is set, the owner ends the stream.
 */
#include "RemoteCore/TermFrame.hpp"

#include "core/monitor/CommandLineText.hpp"

#include <algorithm>

namespace welmo {
namespace {

// Only the low 32 bits are written, high byte first: 300 gives 00 00 01 2C.
void appendLength(Bytes& out, size_t length) {
    out.push_back(uint8_t(length >> 24));
    out.push_back(uint8_t(length >> 16));
    out.push_back(uint8_t(length >> 8));
    out.push_back(uint8_t(length));
}

// Reads four bytes as one big-endian value; the caller makes sure four are there.
uint32_t readLength(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// The id's length must fit the single length byte of a data body, so at most 255 bytes are kept.
std::string_view keptSessionBytes(std::string_view session) {
    return session.substr(0, std::min(session.size(), TermFrame::kMaxSessionBytes));
}

// The body length counts the kind byte, the id length byte, the id and the data: id "ab" with 10
// data bytes gives 14. The caller keeps the id within 255 bytes.
void appendDataHead(Bytes& out, TermFrame::Kind kind, std::string_view id, size_t dataSize) {
    appendLength(out, 2 + id.size() + dataSize);
    out.push_back(uint8_t(kind));
    out.push_back(uint8_t(id.size()));
    out.insert(out.end(), id.begin(), id.end());
}

// Room for the length, kind, id length, id and data is reserved first, so `out` grows at most
// once.
void appendDataUnit(Bytes& out, TermFrame::Kind kind, std::string_view id, ByteView data) {
    out.reserve(out.size() + 4 + 2 + id.size() + data.size());
    appendDataHead(out, kind, id, data.size());
    out.insert(out.end(), data.begin(), data.end());
}

// When the coder refuses the message, the text is empty and the body is the kind byte alone
// (length 1).
void appendControl(Bytes& out, const TermMessage& message) {
    auto json = encodeMessage(message);
    std::string_view text = json ? std::string_view(*json) : std::string_view();
    appendLength(out, 1 + text.size());
    out.push_back(uint8_t(TermFrame::Kind::control));
    out.insert(out.end(), text.begin(), text.end());
}

// Only these kinds carry a session id and data; headNeeded uses this to gather just the head of a
// data frame but the whole of any other.
bool isDataKind(uint8_t kind) {
    return kind == uint8_t(TermFrame::Kind::input) || kind == uint8_t(TermFrame::Kind::output);
}

} // namespace

TermFrame TermFrame::control(TermMessage message) {
    TermFrame f;
    f.kind = Kind::control;
    f.message = std::move(message);
    return f;
}

TermFrame TermFrame::input(std::string session, Bytes bytes) {
    TermFrame f;
    f.kind = Kind::input;
    f.session = std::move(session);
    f.bytes = std::move(bytes);
    return f;
}

TermFrame TermFrame::output(std::string session, Bytes bytes) {
    // Built as an input frame; only the kind differs.
    TermFrame f = input(std::move(session), std::move(bytes));
    f.kind = Kind::output;
    return f;
}

// One unit, whatever the size; appendWireUnits is the form that keeps to the body limit.
Bytes TermFrame::encoded() const {
    Bytes out;
    if (kind == Kind::control) {
        appendControl(out, message);
    } else {
        appendDataUnit(out, kind, keptSessionBytes(session), bytes);
    }
    return out;
}

// For a control frame the head is the whole frame and the tail is empty, so head plus tail always
// equals encoded().
Bytes TermFrame::encodedHead() const {
    if (kind == Kind::control) {
        return encoded();
    }
    Bytes out;
    appendDataHead(out, kind, keptSessionBytes(session), bytes.size());
    return out;
}

// A view into `bytes`, valid only while this frame lives and its bytes are unchanged.
ByteView TermFrame::encodedTail() const {
    return kind == Kind::control ? ByteView() : ByteView(bytes);
}

bool TermFrame::appendDataUnits(Bytes& out, Kind kind, std::string_view session, ByteView data) {
    std::string_view id = keptSessionBytes(session);
    // The most data one unit can carry so that its body stays within kMaxBody. With an empty id,
    // 20 MiB of data goes out as 8,388,606, 8,388,606 and 4,194,308 bytes.
    size_t room = kMaxBody - 2 - id.size();
    size_t at = 0;
    // do-while, so empty data still writes one unit with no data.
    do {
        size_t n = std::min(room, data.size() - at);
        appendDataUnit(out, kind, id, data.subspan(at, n));
        at += n;
    } while (at < data.size());
    return true;
}

bool TermFrame::appendWireUnits(Bytes& out) const {
    if (kind != Kind::control) {
        return appendDataUnits(out, kind, session, bytes);
    }
    // The control body is written first and measured after, since its size is known only once
    // encoded.
    size_t start = out.size();
    appendControl(out, message);
    // The unit's size minus its 4 length bytes is the body length; one too large is cut away,
    // leaving `out` as it was.
    if (out.size() - start - 4 > kMaxBody) {
        out.resize(start);
        return false;
    }
    return true;
}

std::optional<TermFrame> TermFrame::decode(ByteView body) {
    if (body.empty()) {
        return std::nullopt;
    }
    uint8_t kind = body[0];
    ByteView rest = body.subspan(1);
    if (kind == uint8_t(Kind::control)) {
        auto message =
            decodeMessage(std::string_view(reinterpret_cast<const char*>(rest.data()), rest.size()));
        if (!message) {
            return std::nullopt;
        }
        return control(std::move(*message));
    }
    if (kind != uint8_t(Kind::input) && kind != uint8_t(Kind::output)) {
        return std::nullopt;
    }
    // The id length byte and that many id bytes must be there: rest {3, 'a', 'b'} needs 4 bytes
    // and has 3, so it is refused. Data after the id may be empty.
    if (rest.empty() || rest.size() < size_t(1) + rest[0]) {
        return std::nullopt;
    }
    std::string id(reinterpret_cast<const char*>(rest.data() + 1), rest[0]);
    // An id that repairUTF8 would change is not valid UTF-8, and the frame is refused.
    if (repairUTF8(id) != id) {
        return std::nullopt;
    }
    TermFrame f;
    f.kind = Kind(kind);
    f.session = std::move(id);
    f.bytes.assign(rest.begin() + 1 + rest[0], rest.end());
    return f;
}

// Only the fields the kind uses are compared; the others may differ.
bool TermFrame::operator==(const TermFrame& other) const {
    if (kind != other.kind) {
        return false;
    }
    if (kind == Kind::control) {
        return message == other.message;
    }
    return session == other.session && bytes == other.bytes;
}

// Called again each time `buffer` reaches the last answer: a data frame of length 10 with a 3-byte
// id needs 4, then 5, 6 and finally 9 bytes. Capping at the whole frame means an id length that
// runs past the body never makes the head read into the next frame.
size_t TermFrameReader::headNeeded() {
    if (buffer.size() < 4) {
        return 4;
    }
    uint32_t length = readLength(buffer.data());
    if (length == 0 || length > TermFrame::kMaxBody) {
        failed = true;
        buffer.clear();
        return 0;
    }
    size_t whole = 4 + size_t(length);
    if (buffer.size() < 5) {
        return 5;
    }
    if (!isDataKind(buffer[4])) {
        // A control frame is gathered whole, so its storage is taken once.
        buffer.reserve(whole);
        return whole;
    }
    if (buffer.size() < 6) {
        return std::min<size_t>(whole, 6);
    }
    return std::min<size_t>(whole, 6 + size_t(buffer[5]));
}

// Runs once `buffer` holds exactly the head (6 + id length) and data still follows. Length 10 with
// a 3-byte id and 9 bytes held leaves 14 − 9 = 5. An id that is not UTF-8 sets skipping_: the data
// is still counted off but not stored.
void TermFrameReader::startData() {
    std::string id(reinterpret_cast<const char*>(buffer.data() + 6), buffer[5]);
    dataLeft_ = 4 + size_t(readLength(buffer.data())) - buffer.size();
    dataHave_ = 0;
    skipping_ = repairUTF8(id) != id;
    pending_.emplace();
    pending_->kind = TermFrame::Kind(buffer[4]);
    if (!skipping_) {
        pending_->session = std::move(id);
        pending_->bytes.reserve(dataLeft_);
    }
}

// Zero between frames.
size_t TermFrameReader::unfinished() const {
    return buffer.size() + dataHave_;
}

std::vector<TermFrame> TermFrameReader::feed(ByteView bytes) {
    std::vector<TermFrame> frames;
    for (;;) {
        if (pending_) {
            // Only what the pending frame lacks is taken; the rest of `bytes` goes on to the next
            // frame.
            size_t n = std::min(dataLeft_, bytes.size());
            if (!skipping_) {
                pending_->bytes.insert(pending_->bytes.end(), bytes.begin(),
                                       bytes.begin() + std::ptrdiff_t(n));
            }
            bytes = bytes.subspan(n);
            dataLeft_ -= n;
            dataHave_ += n;
            // The bytes ran out with data still to come; the next call continues here.
            if (dataLeft_ > 0) {
                return frames;
            }
            if (!skipping_) {
                frames.push_back(std::move(*pending_));
            }
            pending_.reset();
            dataHave_ = 0;
            // The head gathered for the finished frame goes too, so the next frame starts clean.
            buffer.clear();
        }
        if (buffer.empty()) {
            // Frames that lie whole in these bytes are decoded where they are.
            if (bytes.size() >= 4) {
                // Only with nothing buffered can a frame start at the front of `bytes`.
                uint32_t length = readLength(bytes.data());
                if (length == 0 || length > TermFrame::kMaxBody) {
                    failed = true;
                    return frames;
                }
                // A whole frame that does not decode is dropped and the stream goes on; only a bad
                // length stops it.
                if (bytes.size() - 4 >= length) {
                    if (auto frame = TermFrame::decode(bytes.subspan(4, length))) {
                        frames.push_back(std::move(*frame));
                    }
                    bytes = bytes.subspan(4 + size_t(length));
                    continue;
                }
            }
        }
        if (bytes.empty()) {
            return frames;
        }
        // A begun frame: its head is gathered first, as far as what came tells how long it is.
        size_t need = headNeeded();
        if (failed) {
            return frames;
        }
        size_t n = std::min(need - buffer.size(), bytes.size());
        buffer.insert(buffer.end(), bytes.begin(), bytes.begin() + std::ptrdiff_t(n));
        bytes = bytes.subspan(n);
        // `bytes` is used up here; the next pass returns.
        if (buffer.size() < need) {
            continue;
        }
        // Reaching one stage may reveal a larger one (the kind, then the id length), or the length
        // just read may be refused.
        if (size_t more = headNeeded(); failed || more > buffer.size()) {
            if (failed) {
                return frames;
            }
            continue;
        }
        // The frame ended within its head, or is a control frame: decoded from `buffer`.
        if (buffer.size() == 4 + size_t(readLength(buffer.data()))) {
            if (auto frame = TermFrame::decode(ByteView(buffer).subspan(4))) {
                frames.push_back(std::move(*frame));
            }
            buffer.clear();
            continue;
        }
        // The head is whole and data remains: from here the pending path takes the data.
        startData();
    }
}

} // namespace welmo
