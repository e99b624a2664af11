// The TCP pipe's framing on any byte stream, read in pieces of several sizes the way the pipe reads
// the socket (the rest of a body straight into it, what follows into the read-ahead): it hands out
// exactly the messages a plain reading of the stream gives, refuses where that refuses, and knows
// whether the stream stopped between two messages.
#include "RemoteCore/TCPPipe.hpp"
#include "fuzz/RoundTrip.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

using namespace welmo;

namespace {

struct Outcome {
    std::vector<Bytes> messages;
    bool badLength = false;
    bool between = true;
    bool operator==(const Outcome&) const = default;
};

// The stream read the plain way, all at once.
Outcome plainly(ByteView bytes) {
    Outcome out;
    size_t at = 0;
    while (bytes.size() - at >= 4) {
        const uint8_t* h = bytes.data() + at;
        uint32_t n = uint32_t(h[0]) << 24 | uint32_t(h[1]) << 16 | uint32_t(h[2]) << 8 | uint32_t(h[3]);
        if (n == 0 || n > MessagePipe::maxMessage) {
            out.badLength = true;
            return out;
        }
        if (bytes.size() - at - 4 < n) {
            break;
        }
        out.messages.emplace_back(h + 4, h + 4 + n);
        at += 4 + n;
    }
    out.between = at == bytes.size();
    return out;
}

Outcome inPieces(ByteView bytes, size_t piece) {
    TCPFrameReader reader;
    Outcome out;
    size_t at = 0;
    for (;;) {
        Bytes message;
        auto step = reader.next(message);
        if (step == TCPFrameReader::Step::badLength) {
            out.badLength = true;
            return out;
        }
        if (step == TCPFrameReader::Step::message) {
            out.messages.push_back(std::move(message));
            // Storage given back, as a channel does, so that bodies are also made from it.
            if (out.messages.size() % 2 == 0) {
                reader.spare.push_back(out.messages.back());
            }
            continue;
        }
        if (at == bytes.size()) {
            break;
        }
        // One read: at most `piece` bytes, spread over the two places as the socket would.
        size_t got = 0;
        for (auto place : reader.space()) {
            size_t n = std::min({place.size(), piece - got, bytes.size() - at});
            if (n == 0) {
                continue;
            }
            std::memcpy(place.data(), bytes.data() + at, n);
            at += n;
            got += n;
        }
        if (got == 0) {
            fuzz::broken("the reader has no room for bytes while it waits for them");
        }
        reader.received(got);
    }
    out.between = reader.betweenMessages();
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const ByteView bytes(data, size);
    const Outcome expected = plainly(bytes);
    for (size_t piece : {size_t(1), size_t(3), size_t(4096), std::max<size_t>(size, 1)}) {
        if (inPieces(bytes, piece) != expected) {
            fuzz::broken("the framing differs from a plain reading of the stream");
        }
    }
    return 0;
}
