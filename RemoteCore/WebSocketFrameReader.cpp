/*
 * Parses WebSocket frames from bytes read in arbitrary pieces and checks each against the
 * protocol; it also writes frame headers and close payloads. `read` parses a header that lies
 * whole in the input in place; one cut between reads is first gathered in `partial_`. `header`
 * sets up the frame, `take` copies and unmasks its payload, and `frameDone` turns a finished frame
 * into an event. Message storage grows through the `room_` callback, and directInto then
 * directRead let the owner read from the socket straight into it. After a fault, `failed_` stops
 * all further reading.
 */
#include "RemoteCore/WebSocketFrameReader.hpp"

#include "RemoteCore/WebSocketFrames.hpp"
#include "core/common/PathText.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace welmo::websocketframes {

namespace {

// A header's whole length, from its first two bytes.
size_t headerSize(const uint8_t* p) {
    // Adds the extended length (2 or 8 bytes) and the mask key (4): a second byte of 0xFE gives 2
    // + 2 + 4 = 8.
    size_t length7 = p[1] & 0x7f;
    return 2 + (length7 == 126 ? 2 : length7 == 127 ? 8 : 0) + ((p[1] & 0x80) ? 4 : 0);
}

} // namespace

// `masked` says whether incoming frames must carry a mask key; header refuses any frame whose mask
// bit disagrees.
FrameReader::FrameReader(bool masked, size_t maxMessage, Room room)
    : masked_(masked), maxMessage_(maxMessage), room_(std::move(room)) {}

// Clearing inPayload_ also makes directInto offer no room.
FrameReader::Event FrameReader::fault(uint16_t code, const char* reason) {
    failed_ = true;
    inPayload_ = false;
    Event e;
    e.kind = Event::Kind::fault;
    e.code = code;
    e.reason = reason;
    return e;
}

// Stops at the first event; `used` tells the owner how far it got, so it calls again with the
// rest. A call that uses everything returns an empty event.
FrameReader::Event FrameReader::read(const uint8_t* data, size_t size, size_t& used) {
    used = 0;
    while (!failed_ && used < size) {
        const uint8_t* p = data + used;
        size_t avail = size - used;
        if (inPayload_) {
            size_t n = size_t(std::min<uint64_t>(remaining_, avail));
            take(p, n);
            used += n;
            if (remaining_ == 0) {
                if (auto e = frameDone(); e.kind != Event::Kind::none) {
                    return e;
                }
            }
            continue;
        }
        const uint8_t* head = nullptr;
        // Two bytes are needed before the header's size is known.
        if (partialHave_ == 0 && avail >= 2 && avail >= headerSize(p)) {
            head = p;
            used += headerSize(p);
        } else {
            // A header cut between reads is gathered here first.
            size_t want = partialHave_ < 2 ? 2 : headerSize(partial_.data());
            size_t n = std::min(want - partialHave_, avail);
            std::memcpy(partial_.data() + partialHave_, p, n);
            partialHave_ += n;
            used += n;
            if (partialHave_ < 2 || partialHave_ < headerSize(partial_.data())) {
                continue;
            }
            // Reset before parsing, so the next header starts gathering from nothing.
            partialHave_ = 0;
            head = partial_.data();
        }
        if (auto e = header(head); e.kind != Event::Kind::none) {
            return e;
        }
        // A frame with an empty payload is finished by its header alone.
        if (remaining_ == 0) {
            if (auto e = frameDone(); e.kind != Event::Kind::none) {
                return e;
            }
        }
    }
    return {};
}

FrameReader::Event FrameReader::header(const uint8_t* p) {
    uint8_t b0 = p[0], b1 = p[1];
    // These bits must be zero because no extension was agreed.
    if (b0 & 0x70) {
        // No extension was agreed, so no reserved bit may be set.
        return fault(protocolError, "frame with reserved bits set");
    }
    if (bool(b1 & 0x80) != masked_) {
        return fault(protocolError,
                     masked_ ? "unmasked frame from a client" : "masked frame from the server");
    }
    uint64_t length = b1 & 0x7f;
    size_t at = 2;
    if (length == 126) {
        length = uint64_t(p[2]) << 8 | p[3];
        at = 4;
        // Lengths under 126 must use the one-byte form, and lengths up to 0xffff must use the
        // two-byte form.
        if (length < 126) {
            return fault(protocolError, "frame length not in its shortest form");
        }
    } else if (length == 127) {
        length = 0;
        for (int i = 0; i < 8; ++i) {
            length = length << 8 | p[2 + i];
        }
        at = 10;
        if (length >> 63) {
            return fault(protocolError, "frame length out of range");
        }
        if (length <= 0xffff) {
            return fault(protocolError, "frame length not in its shortest form");
        }
    }
    if (masked_) {
        std::memcpy(key_.data(), p + at, 4);
    }
    uint8_t op = b0 & 0x0f;
    bool last = (b0 & 0x80) != 0;
    switch (op) {
    case closeFrame:
    case pingFrame:
    case pongFrame:
        // Control frames may come between the fragments of a message; they leave its state alone
        // and collect only in control_.
        if (!last || length > 125) {
            return fault(protocolError, "control frame fragmented or longer than 125 bytes");
        }
        controlHave_ = 0;
        break;
    case continuation:
        if (!inMessage_ && !discard_) {
            return fault(protocolError, "continuation frame outside a message");
        }
        break;
    case textFrame:
    case binaryFrame:
        if (inMessage_ && !discard_) {
            return fault(protocolError, "new message inside a fragmented one");
        }
        // While discarding, no message is tracked, so continuations are taken and thrown away.
        inMessage_ = !discard_;
        text_ = op == textFrame;
        // Binary frames that are passed on are handed out frame by frame as they come, not
        // gathered into one message.
        passing_ = passBinary_ && !text_ && !discard_;
        messageSize_ = 0;
        break;
    default:
        return fault(protocolError, "frame with an unknown opcode");
    }
    if (op < closeFrame && !discard_) {
        // The limit holds for the whole message over all its fragments: with 1,000 allowed and 600
        // taken, a 500-byte fragment ends the stream.
        if (messageSize_ + length > maxMessage_) {
            return fault(tooBig, "message too big");
        }
        messageSize_ += length;
        // Storage grows as the payload comes, not as the header announces it: a peer that
        // announces much and sends little makes the owner hold little.
        if (!passing_) {
            body_ = room_(have_, have_);
        }
    }
    opcode_ = op;
    fin_ = last;
    remaining_ = length;
    payloadDone_ = 0;
    inPayload_ = true;
    // The frame event gives the size before any payload, so the owner can read it with directInto
    // and directRead.
    if (op < closeFrame && passing_ && !discard_) {
        Event e;
        e.kind = Event::Kind::frame;
        e.opcode = op;
        e.last = last;
        e.size = size_t(length);
        if (length == 0) {
            // Nothing to gather: the frame is whole with its header.
            inPayload_ = false;
            // No frameDone follows a frame with an empty payload, so a final one ends the message
            // here.
            if (last) {
                inMessage_ = false;
                passing_ = false;
            }
        }
        return e;
    }
    return {};
}

void FrameReader::take(const uint8_t* p, size_t n) {
    if (opcode_ >= closeFrame) {
        std::memcpy(control_.data() + controlHave_, p, n);
        if (masked_) {
            // payloadDone_ is the offset within the frame, so unmasking carries on correctly
            // across pieces.
            applyMask(control_.data() + controlHave_, n, key_, payloadDone_);
        }
        controlHave_ += n;
    } else if (!discard_) {
        // The storage grows by exactly what arrived before the copy.
        body_ = room_(have_, have_ + n);
        std::memcpy(body_ + have_, p, n);
        if (masked_) {
            applyMask(body_ + have_, n, key_, payloadDone_);
        }
        have_ += n;
    }
    // Discarded payload is only counted off.
    remaining_ -= n;
    payloadDone_ += n;
}

uint8_t* FrameReader::directInto(size_t& room, size_t most) {
    // No room for control frames, a discarded message, a fault or a finished payload.
    if (!inPayload_ || opcode_ >= closeFrame || discard_ || failed_ || remaining_ == 0) {
        room = 0;
        return nullptr;
    }
    room = size_t(std::min<uint64_t>(remaining_, most));
    directRoom_ = room;
    body_ = room_(have_, have_ + room);
    return body_ + have_;
}

FrameReader::Event FrameReader::directRead(size_t count, size_t& used) {
    // Clamped to the room last offered, which is then cleared, so a second call without directInto
    // takes nothing.
    used = std::min(count, std::exchange(directRoom_, 0));
    if (masked_) {
        applyMask(body_ + have_, used, key_, payloadDone_);
    }
    have_ += used;
    remaining_ -= used;
    payloadDone_ += used;
    return remaining_ == 0 ? frameDone() : Event{};
}

FrameReader::Event FrameReader::frameDone() {
    inPayload_ = false;
    Event e;
    auto payload = std::string_view(reinterpret_cast<const char*>(control_.data()), controlHave_);
    switch (opcode_) {
    case closeFrame:
        // A close payload is empty or holds at least a two-byte code.
        if (controlHave_ == 1) {
            return fault(protocolError, "close frame with a one-byte payload");
        }
        if (controlHave_ >= 2) {
            unsigned code = unsigned(control_[0]) << 8 | control_[1];
            if (!sendableCloseCode(code)) {
                return fault(protocolError, "close frame with an invalid code");
            }
            e.code = uint16_t(code);
            e.payload = payload.substr(2);
            if (!isUTF8(e.payload)) {
                return fault(invalidData, "close reason not in UTF-8");
            }
        }
        e.kind = Event::Kind::close;
        return e;
    case pingFrame:
    case pongFrame:
        e.kind = opcode_ == pingFrame ? Event::Kind::ping : Event::Kind::pong;
        // A view into control_, valid until the next control frame overwrites it.
        e.payload = payload;
        return e;
    default:
        break;
    }
    if (passing_ && !discard_) {
        e.kind = Event::Kind::frameEnd;
        e.size = have_;
        if (fin_) {
            inMessage_ = false;
            passing_ = false;
        }
        return e;
    }
    // A non-final fragment gives no event; have_ is kept so that the next fragment appends.
    if (!fin_ || discard_) {
        return e;
    }
    inMessage_ = false;
    // UTF-8 is checked over the whole message, since one character may span fragments.
    size_t size = std::exchange(have_, 0);
    if (text_ && !isUTF8(std::string_view(reinterpret_cast<const char*>(body_), size))) {
        return fault(invalidData, "text message not in UTF-8");
    }
    body_ = nullptr;
    e.kind = Event::Kind::message;
    e.text = text_;
    e.size = size;
    return e;
}

// Always sets FIN and uses the shortest length form; `out` needs room for up to 14 bytes. Length
// 300 without a key gives 0x80|opcode, 126, 0x01, 0x2C.
size_t frameHeader(uint8_t* out, uint8_t opcode, uint64_t length, const std::array<uint8_t, 4>* key) {
    uint8_t maskBit = key ? 0x80 : 0;
    size_t n = 0;
    out[n++] = uint8_t(0x80 | opcode);
    if (length < 126) {
        out[n++] = uint8_t(maskBit | length);
    } else if (length <= 0xffff) {
        out[n++] = maskBit | 126;
        out[n++] = uint8_t(length >> 8);
        out[n++] = uint8_t(length);
    } else {
        out[n++] = maskBit | 127;
        for (int shift = 56; shift >= 0; shift -= 8) {
            out[n++] = uint8_t(length >> shift);
        }
    }
    if (key) {
        std::memcpy(out + n, key->data(), 4);
        n += 4;
    }
    return n;
}

size_t closePayload(uint8_t* out, uint16_t code, std::string_view reason, size_t maxReason) {
    // Code 0 gives an empty payload, which sends no code.
    if (code == 0) {
        return 0;
    }
    // The reason is cut at maxReason bytes, so `out` needs room for 2 + maxReason.
    size_t reasonSize = std::min(reason.size(), maxReason);
    out[0] = uint8_t(code >> 8);
    out[1] = uint8_t(code);
    std::memcpy(out + 2, reason.data(), reasonSize);
    return 2 + reasonSize;
}

} // namespace welmo::websocketframes
