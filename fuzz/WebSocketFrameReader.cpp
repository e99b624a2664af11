// The WebSocket frame reader that the relay and the pipe share: whatever bytes come, and however
// they are cut into reads (payloads read straight into their message included), it gives the same
// events, never a message over its bound, and the messages it gives, framed again, read back the same.
// Binary messages passed on frame by frame as their bytes come (as the relay's pairs take them) add
// up to the same messages.
#include "RemoteCore/WebSocketFrameReader.hpp"

#include "RemoteCore/WebSocketFrames.hpp"
#include "fuzz/RoundTrip.hpp"

#include <array>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

using namespace welmo::websocketframes;

namespace {

constexpr size_t maxMessage = 8192;

struct Seen {
    FrameReader::Event::Kind kind;
    bool text;
    uint16_t code;
    std::string bytes;
    bool operator==(const Seen&) const = default;
};

struct Reading {
    std::vector<uint8_t> body;
    FrameReader reader;
    std::vector<Seen> seen;
    // Passing: the binary message under way, put together from its pieces, and whether the frame
    // under way ends it.
    bool passing = false;
    std::string passed;
    bool lastFrame = false;

    explicit Reading(bool masked, bool pass = false)
        : reader(masked, maxMessage,
                 [this](size_t have, size_t size) {
                     if (have > body.size() || size < have || size > maxMessage) {
                         fuzz::broken("storage asked for beyond the message's bound");
                     }
                     body.resize(size);
                     return body.data();
                 }),
          passing(pass) {
        if (pass) {
            reader.passBinary();
        }
    }

    // What of the passed frame has come, taken as the relay takes it after each read.
    void takePassed() {
        size_t n = reader.takePassed();
        if (n > body.size()) {
            fuzz::broken("more passed bytes than storage given");
        }
        passed.append(reinterpret_cast<const char*>(body.data()), n);
        body.clear();
        if (passed.size() > maxMessage) {
            fuzz::broken("a passed message over its bound");
        }
    }

    void afterRead() {
        if (passing && reader.inPassedFrame() && reader.passedHave() > 0) {
            takePassed();
        }
    }

    // Whether reading goes on.
    bool note(const FrameReader::Event& e) {
        using Kind = FrameReader::Event::Kind;
        if (e.kind == Kind::none) {
            return true;
        }
        if (e.kind == Kind::frame || e.kind == Kind::frameEnd) {
            if (!passing) {
                fuzz::broken("a frame passed on while gathering");
            }
            if (e.kind == Kind::frame) {
                if (e.opcode == binaryFrame) {
                    passed.clear();
                }
                lastFrame = e.last;
            } else {
                takePassed();
            }
            if (lastFrame && (e.kind == Kind::frameEnd || e.size == 0)) {
                seen.push_back({Kind::message, false, 0, std::exchange(passed, {})});
            }
            return true;
        }
        Seen s{e.kind, e.text, e.code, {}};
        if (e.kind == Kind::message) {
            if (e.size > maxMessage || e.size > body.size()) {
                fuzz::broken("a message over its bound");
            }
            s.bytes.assign(reinterpret_cast<const char*>(body.data()), e.size);
            body.clear();
        } else if (e.kind == Kind::fault) {
            s.bytes = e.reason;
        } else {
            s.bytes = std::string(e.payload);
        }
        seen.push_back(std::move(s));
        return e.kind != Kind::fault;
    }

    // Feeds `data` in pieces whose sizes `cut` gives, reading long payloads straight in when `direct`.
    template <class Cut> void feed(const uint8_t* data, size_t size, Cut cut, bool direct) {
        size_t at = 0;
        while (at < size && !reader.failed()) {
            size_t rest = 0;
            size_t piece = std::min(cut(), size - at);
            uint8_t* into = direct ? reader.directInto(rest, piece) : nullptr;
            if (into) {
                if (rest > piece) {
                    fuzz::broken("more room than asked for");
                }
                std::memcpy(into, data + at, rest);
                size_t used = 0;
                auto e = reader.directRead(rest, used);
                if (used != rest) {
                    fuzz::broken("a direct read not taken whole");
                }
                at += rest;
                if (!note(e)) {
                    return;
                }
                afterRead();
                continue;
            }
            const uint8_t* p = data + at;
            at += piece;
            while (piece > 0) {
                size_t used = 0;
                auto e = reader.read(p, piece, used);
                if (used > piece) {
                    fuzz::broken("the reader took more than it was given");
                }
                p += used;
                piece -= used;
                if (!note(e)) {
                    return;
                }
                afterRead();
                if (e.kind == FrameReader::Event::Kind::none && piece > 0) {
                    fuzz::broken("the reader left bytes without an event");
                }
            }
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    bool masked = data[0] & 1;
    const uint32_t seed = data[1] | 1u;
    uint32_t state = seed;
    data += 2;
    size -= 2;

    Reading whole(masked);
    whole.feed(
        data, size, [&] { return size; }, false);

    // The same bytes in pieces of 1 to 64 bytes, some payloads read straight into their message.
    Reading pieces(masked);
    pieces.feed(
        data, size,
        [&] {
            state = state * 1103515245u + 12345u;
            return size_t(1 + (state >> 16) % 64);
        },
        (state & 2) != 0);
    if (pieces.seen != whole.seen) {
        fuzz::broken("the events depend on how the bytes were cut");
    }

    // The same pieces with binary messages passed on as they come.
    Reading passed(masked, true);
    state = seed;
    passed.feed(
        data, size,
        [&] {
            state = state * 1103515245u + 12345u;
            return size_t(1 + (state >> 16) % 64);
        },
        (state & 2) != 0);
    if (passed.seen != whole.seen) {
        fuzz::broken("messages passed on in pieces add up otherwise");
    }

    // Messages read framed again, as the relay and the pipe write them, read back the same.
    std::vector<uint8_t> again;
    std::vector<Seen> messages;
    std::array<uint8_t, 4> key = {0x11, 0x22, 0x33, 0x44};
    for (const auto& s : whole.seen) {
        if (s.kind != FrameReader::Event::Kind::message) {
            continue;
        }
        messages.push_back(s);
        uint8_t head[14];
        size_t n =
            frameHeader(head, s.text ? textFrame : binaryFrame, s.bytes.size(), masked ? &key : nullptr);
        again.insert(again.end(), head, head + n);
        size_t at = again.size();
        again.insert(again.end(), s.bytes.begin(), s.bytes.end());
        if (masked) {
            applyMask(again.data() + at, s.bytes.size(), key);
        }
    }
    Reading back(masked);
    back.feed(
        again.data(), again.size(), [&] { return again.size(); }, false);
    if (back.seen != messages) {
        fuzz::broken("messages framed again read back otherwise");
    }
    return 0;
}
