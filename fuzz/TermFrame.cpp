// The terminal wire's frame reader on any byte stream, read in pieces of several sizes: the pieces
// never change the frames that come out, a frame it hands out is written back to the same frame,
// and a stream it refuses leaves nothing held.
#include "RemoteCore/TermFrame.hpp"

#include "fuzz/RoundTrip.hpp"

#include <vector>

using namespace welmo;

namespace {

struct Read {
    std::vector<TermFrame> frames;
    bool failed = false;
};

Read readIn(ByteView bytes, size_t piece) {
    TermFrameReader reader;
    Read out;
    for (size_t at = 0; at < bytes.size() && !reader.failed; at += piece) {
        auto frames = reader.feed(bytes.subspan(at, std::min(piece, bytes.size() - at)));
        for (auto& f : frames) {
            out.frames.push_back(std::move(f));
        }
        if (reader.unfinished() > TermFrame::kMaxBody + 4) {
            fuzz::broken("the reader holds more than one frame's bytes");
        }
    }
    out.failed = reader.failed;
    if (reader.failed && (reader.unfinished() != 0 || !reader.buffer.empty())) {
        fuzz::broken("a refused stream leaves bytes held");
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const ByteView bytes(data, size);
    auto whole = readIn(bytes, bytes.size() + 1);
    for (size_t piece : {size_t(1), size_t(5), size_t(64)}) {
        auto split = readIn(bytes, piece);
        if (split.failed != whole.failed || split.frames != whole.frames) {
            fuzz::broken("the pieces the bytes came in changed the frames");
        }
    }
    for (const auto& frame : whole.frames) {
        if (frame.session.size() > TermFrame::kMaxSessionBytes) {
            fuzz::broken("a session id over the limit was handed out");
        }
        Bytes wire;
        if (!frame.appendWireUnits(wire)) {
            continue; // a control frame the coder cannot keep within the limit
        }
        auto again = readIn(wire, wire.size() + 1);
        if (again.failed || again.frames.empty()) {
            fuzz::broken("a frame written again does not read");
        }
        if (again.frames.size() == 1 && again.frames.front() != frame) {
            fuzz::broken("a frame does not read back as the same frame");
        }
    }
    // The body decoder alone, as the reader calls it.
    if (auto frame = TermFrame::decode(bytes)) {
        auto body = frame->encoded();
        if (body.size() < 4 || !TermFrame::decode(ByteView(body).subspan(4))) {
            fuzz::broken("a decoded body does not decode again");
        }
    }
    return 0;
}
