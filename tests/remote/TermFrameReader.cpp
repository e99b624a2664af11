// The terminal wire's frames: their byte layout, the reader that finds them again in a stream
// read in arbitrary pieces, and the limit both sides keep.

#include "RemoteCore/TermFrame.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <iterator>

using welmo::Bytes;
using welmo::ByteView;
using welmo::TermFrame;
using welmo::TermFrameReader;
using welmo::TermMessage;

namespace {

Bytes bytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// Builds a frame independently of TermFrame's encoder, a 4-byte big-endian body length followed by
// the body, so layout tests have something to compare against. A 300-byte body gets the header 0,
// 0, 1, 44.
Bytes frameOf(const Bytes& body) {
    Bytes out(4 + body.size());
    for (int i = 0; i < 4; ++i) {
        out[size_t(i)] = uint8_t(body.size() >> (24 - 8 * i));
    }
    std::copy(body.begin(), body.end(), out.begin() + 4);
    return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// Feeding the whole stream at once must neither fail nor leave bytes buffered, which means the
// stream ends on a frame boundary.
std::vector<TermFrame> feedAll(const Bytes& stream) {
    TermFrameReader r;
    auto frames = r.feed(stream);
    EXPECT_FALSE(r.failed);
    EXPECT_TRUE(r.buffer.empty());
    return frames;
}

// If the fixture is missing, the stream is empty and the size assertion in the recorded-stream
// test fails.
Bytes recordedStream() {
    std::ifstream in(WELMO_FIXTURES "/term/host-conversation.frames", std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

} // namespace

TEST(TermFrame, LayoutOfEachKind) {
    // Control is kind 1 followed by the message's JSON. Input (2) and output (3) carry kind, id
    // length, id, then data, so input "abc" with "ls\r" is 2, 3, 'a', 'b', 'c', 'l', 's', '\r'.
    EXPECT_EQ(TermFrame::control(TermMessage{"list"}).encoded(),
              frameOf(concat({Bytes{1}, bytes(R"({"op":"list"})")})));
    EXPECT_EQ(TermFrame::input("abc", bytes("ls\r")).encoded(),
              frameOf(concat({Bytes{2, 3}, bytes("abcls\r")})));
    EXPECT_EQ(TermFrame::output("", {}).encoded(), frameOf(Bytes{3, 0}));
}

TEST(TermFrame, SessionIdsAreCutToTheirFirst255Bytes) {
    std::string longId(300, 'x');
    // The id length travels in one byte, so 300 bytes are cut to 255. The 'y' at index 254 is the
    // last byte kept, which shows the cut falls after 255 bytes, not 254.
    longId[254] = 'y';
    auto frames = feedAll(TermFrame::output(longId, bytes("data")).encoded());
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].session, longId.substr(0, 255));
    EXPECT_EQ(frames[0].bytes, bytes("data"));

    // An empty id is valid and round-trips.
    auto empty = feedAll(TermFrame::input("", bytes("x")).encoded());
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_EQ(empty[0], TermFrame::input("", bytes("x")));
}

TEST(TermFrame, BodiesThatDoNotDecodeAreSkippedAndTheStreamGoesOn) {
    struct Case {
        const char* what;
        Bytes body;
        bool decodes;
    } cases[] = {
        {"input with an empty payload", concat({Bytes{2, 3}, bytes("abc")}), true},
        {"input one byte short of its id", concat({Bytes{2, 3}, bytes("ab")}), false},
        {"output without an id length", Bytes{3}, false},
        {"control without op", concat({Bytes{1}, bytes(R"({"session":"s"})")}), false},
        {"control that is not JSON", concat({Bytes{1}, bytes("{op")}), false},
        {"control of the kind byte alone", Bytes{1}, false},
        {"kind 4", concat({Bytes{4, 0}, bytes("x")}), false},
        {"kind 0", Bytes{0}, false},
        {"session id that is not UTF-8", Bytes{3, 2, 0xC3, 0x28, 'x'}, false},
    };
    // A valid frame follows each broken one, showing that the reader skips only the bad body and
    // keeps its place by the length header. Only the first case decodes, as input "abc" with no
    // data.
    Bytes after = TermFrame::output("s", bytes("after")).encoded();
    for (const auto& c : cases) {
        auto frames = feedAll(concat({frameOf(c.body), after}));
        ASSERT_EQ(frames.size(), c.decodes ? 2u : 1u) << c.what;
        EXPECT_EQ(frames.back(), TermFrame::output("s", bytes("after"))) << c.what;
        if (c.decodes) {
            EXPECT_EQ(frames[0], TermFrame::input("abc", {})) << c.what;
        }
    }
}

TEST(TermFrameReader, WaitsForTheLastByteOfAFrame) {
    Bytes frame = TermFrame::output("s", bytes("hello")).encoded();
    // Every split point inside the frame: the first part gives nothing, and the rest completes
    // exactly one frame with nothing left over.
    for (size_t split = 1; split < frame.size(); ++split) {
        TermFrameReader r;
        EXPECT_TRUE(r.feed(ByteView(frame).first(split)).empty()) << split;
        auto frames = r.feed(ByteView(frame).subspan(split));
        ASSERT_EQ(frames.size(), 1u) << split;
        EXPECT_EQ(frames[0].bytes, bytes("hello"));
        EXPECT_TRUE(r.buffer.empty());
    }
}

TEST(TermFrameReader, FramesOfOneReadComeTogetherInOrder) {
    auto frames = feedAll(
        concat({TermFrame::control(TermMessage{"hello"}).encoded(),
                TermFrame::input("a", bytes("1")).encoded(), TermFrame::output("b", bytes("2")).encoded()}));
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].message.op, "hello");
    EXPECT_EQ(frames[1], TermFrame::input("a", bytes("1")));
    EXPECT_EQ(frames[2], TermFrame::output("b", bytes("2")));
}

TEST(TermFrameReader, LengthLimits) {
    Bytes largest(TermFrame::kMaxBody, 'x');
    // An output with kind 3, id length 1 and id 's' takes 3 body bytes, so its data is kMaxBody -
    // 3 bytes.
    largest[0] = 3;
    largest[1] = 1;
    largest[2] = 's';
    auto frames = feedAll(frameOf(largest));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].bytes.size(), TermFrame::kMaxBody - 3);

    Bytes before = TermFrame::output("s", bytes("kept")).encoded();
    struct Case {
        const char* what;
        Bytes header;
    } broken[] = {
        {"zero length", {0, 0, 0, 0}},
        {"one past the limit", {0, 0x80, 0, 1}},
        {"largest length", {0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const auto& c : broken) {
        TermFrameReader r;
        // The valid frame before the bad header is still delivered. Then the reader fails and
        // drops its buffer, including the bytes after the header.
        auto got = r.feed(concat({before, c.header, bytes("\x03\x01sdata")}));
        ASSERT_EQ(got.size(), 1u) << c.what;
        EXPECT_EQ(got[0].bytes, bytes("kept")) << c.what;
        EXPECT_TRUE(r.failed) << c.what;
        EXPECT_TRUE(r.buffer.empty()) << c.what;
        // It stays failed; later bytes are read on their own.
        auto later = r.feed(before);
        EXPECT_TRUE(r.failed);
        EXPECT_EQ(later.size(), 1u);
    }
}

TEST(TermFrameReader, ARecordedStreamSplitAnywhereGivesTheSameFrames) {
    Bytes stream = recordedStream();
    // The fixture must hold a real conversation: more than 1000 bytes and at least 10 frames, from
    // the welcome to an error for an unknown op.
    ASSERT_GT(stream.size(), 1000u);
    auto whole = feedAll(stream);
    ASSERT_GE(whole.size(), 10u);
    EXPECT_EQ(whole.front().message.op, "welcome");
    EXPECT_EQ(whole.back().message.error, "unknown op bogus");

    // Splits at 0 and at the full size are included, so one of the two feeds is empty. The
    // byte-at-a-time loop below is the most extreme split.
    for (size_t split = 0; split <= stream.size(); ++split) {
        TermFrameReader r;
        auto frames = r.feed(ByteView(stream).first(split));
        auto rest = r.feed(ByteView(stream).subspan(split));
        frames.insert(frames.end(), rest.begin(), rest.end());
        ASSERT_EQ(frames, whole) << "split at " << split;
    }
    TermFrameReader r;
    std::vector<TermFrame> frames;
    for (uint8_t b : stream) {
        auto got = r.feed(ByteView(&b, 1));
        frames.insert(frames.end(), got.begin(), got.end());
    }
    EXPECT_EQ(frames, whole);
}

// Data that comes in several reads is gathered straight into its frame: no byte of one frame may
// reach another, a frame whose session id does not decode is skipped whole, and whatever a cut
// leaves open is counted as unfinished.
TEST(TermFrameReader, DataInManyPiecesLandsInItsOwnFrame) {
    // 200,000 bytes, larger than every piece size tried, so a frame spans many reads.
    Bytes big(200'000);
    for (size_t i = 0; i < big.size(); ++i) {
        big[i] = uint8_t(i * 13 + 1);
    }
    // An output frame whose 2-byte id 0xff 0xfe can never be UTF-8, followed by 70,000 data bytes
    // that must be skipped without reaching the next frame.
    Bytes badId = frameOf(concat({Bytes{3, 2, 0xff, 0xfe}, Bytes(70'000, 0xee)}));
    Bytes stream = concat({TermFrame::output("one", big).encoded(), badId,
                           TermFrame::control(TermMessage{"list"}).encoded(),
                           TermFrame::input("two", Bytes(100'000, 0x22)).encoded(),
                           TermFrame::output("", {}).encoded(), TermFrame::output("three", big).encoded()});
    std::vector<TermFrame> expected = {TermFrame::output("one", big), TermFrame::control(TermMessage{"list"}),
                                       TermFrame::input("two", Bytes(100'000, 0x22)),
                                       TermFrame::output("", {}), TermFrame::output("three", big)};
    // Odd small pieces cut headers and ids at every offset. 4096, 60,000 and 65,537 cut the large
    // bodies near common buffer sizes.
    for (size_t piece : {size_t(1), size_t(5), size_t(7), size_t(4096), size_t(60'000), size_t(65'537)}) {
        TermFrameReader r;
        std::vector<TermFrame> frames;
        for (size_t at = 0; at < stream.size(); at += piece) {
            auto got = r.feed(ByteView(stream).subspan(at, std::min(piece, stream.size() - at)));
            frames.insert(frames.end(), got.begin(), got.end());
            size_t done = std::min(at + piece, stream.size());
            // Bytes held for an unfinished frame can never exceed what has been fed so far.
            EXPECT_LE(r.unfinished(), done) << piece;
        }
        EXPECT_FALSE(r.failed);
        EXPECT_EQ(r.unfinished(), 0u) << piece;
        ASSERT_EQ(frames, expected) << "pieces of " << piece;
    }
    Bytes one = TermFrame::output("one", big).encoded();
    // Cuts in the length header (3), inside the id "one" (8), right after the id (9), in the data,
    // and one byte short of the end. Until the frame completes, every byte fed counts as
    // unfinished.
    for (size_t cut : {size_t(3), size_t(8), size_t(9), size_t(100'000), one.size() - 1}) {
        TermFrameReader r;
        EXPECT_TRUE(r.feed(ByteView(one).first(cut)).empty());
        EXPECT_EQ(r.unfinished(), cut);
        EXPECT_FALSE(r.buffer.empty()) << cut;
        auto rest = r.feed(ByteView(one).subspan(cut));
        ASSERT_EQ(rest.size(), 1u);
        EXPECT_EQ(rest[0], TermFrame::output("one", big));
        EXPECT_EQ(r.unfinished(), 0u);
    }
}

TEST(TermFrameWriting, DataBeyondTheLimitTravelsInSeveralFrames) {
    struct Case {
        size_t size;
        size_t frames;
    } cases[] = {
        {0, 1},
        {TermFrame::kMaxBody - 2 - 4, 1}, // the largest body for the id "abcd"
        {TermFrame::kMaxBody - 2 - 4 + 1, 2},
        {3 * TermFrame::kMaxBody, 4},
    };
    for (const auto& c : cases) {
        Bytes data(c.size);
        for (size_t i = 0; i < data.size(); ++i) {
            data[i] = uint8_t(i * 7);
        }
        Bytes wire;
        // Appends every frame to wire, so all pieces can be fed as one stream.
        ASSERT_TRUE(TermFrame::output("abcd", data).appendWireUnits(wire));
        auto frames = feedAll(wire);
        ASSERT_EQ(frames.size(), c.frames) << c.size;
        Bytes joined;
        for (const auto& f : frames) {
            EXPECT_EQ(f.kind, TermFrame::Kind::output);
            EXPECT_EQ(f.session, "abcd");
            joined.insert(joined.end(), f.bytes.begin(), f.bytes.end());
        }
        EXPECT_EQ(joined, data) << c.size;
    }
}

TEST(TermFrameWriting, AControlFrameBeyondTheLimitIsNotWritten) {
    TermMessage huge{"welmo.op"};
    huge.data = std::string(TermFrame::kMaxBody, 'd');
    Bytes wire = bytes("before");
    // A control message cannot be split. With kMaxBody bytes of data alone it cannot fit, so
    // appending fails and wire keeps its earlier bytes untouched.
    EXPECT_FALSE(TermFrame::control(huge).appendWireUnits(wire));
    EXPECT_EQ(wire, bytes("before"));

    TermMessage fits{"welmo.op"};
    // 64 bytes short of the limit leaves room for the kind byte and the JSON around the data, so
    // one frame is written.
    fits.data = std::string(TermFrame::kMaxBody - 64, 'd');
    wire.clear();
    ASSERT_TRUE(TermFrame::control(fits).appendWireUnits(wire));
    auto frames = feedAll(wire);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].message, fits);
}
