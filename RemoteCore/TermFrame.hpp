#pragma once
// The one unit of the terminal wire: a 4-byte big-endian body length, then a kind byte (1 control,
// 2 input, 3 output) and the kind's content. Control carries a JSON message; input and output
// carry a session id (at most 255 bytes, after its one-byte length) and the data bytes.

#include "RemoteCore/TermMessage.hpp"
#include "core/common/Bytes.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace welmo {

struct TermFrame {
    enum class Kind : uint8_t { control = 1, input = 2, output = 3 };

    // The largest body a reader accepts (8 MiB); writers keep within it.
    static constexpr size_t kMaxBody = size_t(1) << 23;
    static constexpr size_t kMaxSessionBytes = 255;

    Kind kind = Kind::control;
    TermMessage message; // control only
    std::string session; // input and output only
    Bytes bytes;         // input and output only

    static TermFrame control(TermMessage message);
    static TermFrame input(std::string session, Bytes bytes);
    static TermFrame output(std::string session, Bytes bytes);

    // The whole frame, length included. The session id is cut to its first 255 bytes. A message
    // the coder refuses gives a control body of the kind byte alone, which every reader skips.
    Bytes encoded() const;
    // The same encoding in two parts, so that a sender can copy the data bytes straight to where
    // they go: everything before the data, then the data (nothing for a control frame).
    Bytes encodedHead() const;
    ByteView encodedTail() const;

    // The frame in wire units that a reader accepts, appended to `out`: data beyond the limit is
    // carried by several frames of the same session, in order. A control frame over the limit is
    // not written at all (false), since a reader would have to drop the whole stream for it.
    bool appendWireUnits(Bytes& out) const;
    static bool appendDataUnits(Bytes& out, Kind kind, std::string_view session, ByteView data);

    // One body (the bytes after the length, kind first); nothing when it does not decode.
    static std::optional<TermFrame> decode(ByteView body);

    bool operator==(const TermFrame& other) const;
};

// Reassembles frames from a byte stream read in arbitrary pieces. The data of an input or output
// frame that arrives in several pieces is gathered straight into the frame it will be handed out in.
struct TermFrameReader {
    // The begun frame's bytes up to its data (all of them for a control frame); empty between frames.
    Bytes buffer;
    bool failed = false;

    // The frames these bytes complete, in order. A length of 0 or above the limit sets `failed`,
    // empties the buffer and returns what this call decoded before it; the owner ends the stream.
    std::vector<TermFrame> feed(ByteView bytes);
    // How many bytes of a begun frame it holds.
    size_t unfinished() const;

  private:
    // How many bytes of the begun frame `buffer` gathers: its length, kind, session length and
    // session for a data frame, the whole frame otherwise. Sets `failed` for a refused length.
    size_t headNeeded();
    void startData();

    // The data frame under way, its session known; its bytes fill up as pieces come.
    std::optional<TermFrame> pending_;
    size_t dataLeft_ = 0;
    size_t dataHave_ = 0;
    // The session id does not decode: the data is passed over and the frame skipped.
    bool skipping_ = false;
};

} // namespace welmo
