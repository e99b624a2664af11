// The fan helper's socket reader on any bytes, as the helper gets them: frames reassembled from
// pieces of every size, each decoded as a call. A call it takes is written back to the same call,
// the reader never hands out a frame over the limit, and the pieces never change what comes out.
#include "core/fan/FanHelperWire.hpp"

#include "fuzz/RoundTrip.hpp"

#include <string>
#include <vector>

using namespace welmo;

namespace {

std::vector<std::string> framesOf(std::string_view bytes, size_t piece) {
    fanwire::FrameReader reader;
    std::vector<std::string> out;
    for (size_t at = 0; at < bytes.size(); at += piece) {
        if (!reader.add(bytes.substr(at, piece))) {
            if (!reader.broken()) {
                fuzz::broken("a refused frame leaves the reader whole");
            }
            break;
        }
        while (auto text = reader.next()) {
            if (text->size() > fanwire::maxFrame) {
                fuzz::broken("a frame over the limit was handed out");
            }
            out.push_back(std::move(*text));
        }
    }
    return out;
}

bool sameRequest(const fanwire::Request& a, const fanwire::Request& b) {
    return a.method == b.method && a.id == b.id && a.fan == b.fan && a.mode == b.mode && a.rpm == b.rpm;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto bytes = fuzz::text(data, size);
    auto whole = framesOf(bytes, bytes.size() + 1);
    if (framesOf(bytes, 1) != whole || framesOf(bytes, 7) != whole) {
        fuzz::broken("the pieces the bytes came in changed the frames");
    }
    // The bytes as one frame's text too, so that the decoder sees them without a length in front.
    whole.emplace_back(bytes);
    for (const auto& text : whole) {
        auto request = fanwire::decodeRequest(text);
        if (request) {
            auto once = fanwire::encode(*request);
            if (!once) {
                continue; // a speed that is not finite is not written
            }
            auto again = fanwire::decodeRequest(*once);
            if (!again || !sameRequest(*again, *request)) {
                fuzz::broken("a call does not read back as the same call");
            }
        }
        if (auto reply = fanwire::decodeReply(text)) {
            auto once = fanwire::encode(*reply);
            if (!once || !fanwire::decodeReply(*once)) {
                fuzz::broken("a reply does not read back");
            }
        }
    }
    return 0;
}
