// The socket's calls and replies: their JSON, and frames reassembled from any split of the stream.

#include "core/fan/FanHelperWire.hpp"

#include <gtest/gtest.h>

using namespace welmo;
using namespace welmo::fanwire;

// encode writes keys in sorted order and only those of the method. Heartbeat carries no id even
// when given 9, and a status call drops its stray fan fields. Decoding each text and encoding it
// again must give the same text.
TEST(FanHelperWire, CallsCarryTheFieldsOfTheirMethodOnly) {
    struct Row {
        Request request;
        std::string text;
    };
    // The rpm 4080 encodes as an integer literal, not 4080.0.
    const Row rows[] = {
        {{Method::status, 1}, R"({"id":1,"method":"status"})"},
        {{Method::setFan, 2, 1, "manual", 4080},
         R"({"fan":1,"id":2,"method":"setFan","mode":"manual","rpm":4080})"},
        {{Method::setFan, 3, 0, "auto", 0}, R"({"fan":0,"id":3,"method":"setFan","mode":"auto","rpm":0})"},
        {{Method::resetAll, 4}, R"({"id":4,"method":"resetAll"})"},
        {{Method::heartbeat, 9}, R"({"method":"heartbeat"})"},
        {{Method::status, 5, 1, "manual", 3}, R"({"id":5,"method":"status"})"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(encode(r.request), r.text);
        auto back = decodeRequest(r.text);
        ASSERT_TRUE(back) << r.text;
        EXPECT_EQ(back->method, r.request.method);
        EXPECT_EQ(encode(*back), r.text);
    }
}

// decodeRequest refuses each of these whole. It refuses an unknown method, a missing or string id,
// a missing method, and setFan without rpm, with a fractional fan or with a string rpm. It also
// refuses an rpm that overflows to infinity, a NaN token, a heartbeat with an id, extra fields on
// status or resetAll, a non-object and truncated JSON.
TEST(FanHelperWire, MalformedCallsAreRefusedWhole) {
    for (const char* text : {
             R"({"id":1,"method":"reboot"})",
             R"({"id":1})",
             R"({"method":"status"})",
             R"({"id":"1","method":"status"})",
             R"({"id":1,"method":"setFan","fan":0,"mode":"manual"})",
             R"({"id":1,"method":"setFan","fan":0.5,"mode":"manual","rpm":1})",
             R"({"id":1,"method":"setFan","fan":0,"mode":"manual","rpm":"fast"})",
             R"({"id":1,"method":"setFan","fan":0,"mode":"manual","rpm":1e999})", // no infinite speed
             R"({"id":1,"method":"setFan","fan":0,"mode":"manual","rpm":NaN})",
             R"({"id":1,"method":"heartbeat"})",
             R"({"fan":0,"id":1,"method":"status"})",
             R"({"fan":0,"id":1,"method":"resetAll","mode":"auto","rpm":0})",
             R"([1,2])",
             R"({"id":1,"method":"status")",
         }) {
        EXPECT_FALSE(decodeRequest(text)) << text;
    }
}

// A status reply carries id and status only, and a setFan reply id, message and ok. A reply
// without an id is refused. encode returns an empty optional for a request whose rpm is NaN.
TEST(FanHelperWire, RepliesCarryOnlyTheirFieldsAndNoSpeedThatIsNotANumber) {
    Reply status{5, "fan helper 2.0: no fans"};
    EXPECT_EQ(encode(status), R"({"id":5,"status":"fan helper 2.0: no fans"})");
    Reply set{6, std::nullopt, false, "no fan 7"};
    EXPECT_EQ(encode(set), R"({"id":6,"message":"no fan 7","ok":false})");
    auto back = decodeReply(*encode(set));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->ok, false);
    EXPECT_EQ(back->message, "no fan 7");
    EXPECT_FALSE(back->status);
    EXPECT_FALSE(decodeReply(R"({"ok":true})"));
    EXPECT_FALSE(encode(Request{Method::setFan, 1, 0, "manual", std::numeric_limits<double>::quiet_NaN()}));
}

// Three frames, one of them empty, are fed in pieces of 1, 3, 4, 5 and 64 bytes and in one piece.
// The small sizes cut the four-byte length prefix and its boundary with the body.
TEST(FanHelperWire, FramesComeBackWholeFromAnySplit) {
    std::string stream = frame(R"({"id":1,"method":"status"})") + frame("") + frame(std::string(300, 'x'));
    for (size_t piece : {size_t(1), size_t(3), size_t(4), size_t(5), size_t(64), stream.size()}) {
        FrameReader reader;
        std::vector<std::string> texts;
        for (size_t at = 0; at < stream.size(); at += piece) {
            ASSERT_TRUE(reader.add(std::string_view(stream).substr(at, piece)));
            // One add() can complete several frames, so next() is drained after each piece.
            while (auto t = reader.next()) {
                texts.push_back(*t);
            }
        }
        EXPECT_EQ(texts,
                  (std::vector<std::string>{R"({"id":1,"method":"status"})", "", std::string(300, 'x')}))
            << piece;
    }
}

// The length prefix is four bytes, highest first, as written here. Announcing maxFrame + 1 breaks
// the reader on the header alone. After that next() yields nothing and every add() is refused.
TEST(FanHelperWire, AFrameAnnouncedTooLargeBreaksTheStreamBeforeItsBytesArrive) {
    FrameReader reader;
    std::string huge = frame("x");
    uint32_t n = maxFrame + 1;
    huge[0] = char(n >> 24), huge[1] = char(n >> 16), huge[2] = char(n >> 8), huge[3] = char(n);
    EXPECT_FALSE(reader.add(huge.substr(0, 4)));
    EXPECT_TRUE(reader.broken());
    EXPECT_FALSE(reader.next());
    EXPECT_FALSE(reader.add(frame("{}")));

    // A large one behind a good one is caught as well.
    FrameReader second;
    ASSERT_TRUE(second.add(frame("{}")));
    ASSERT_TRUE(second.add(huge.substr(0, 4)));
    EXPECT_EQ(second.next(), "{}");
    EXPECT_FALSE(second.next());
    EXPECT_TRUE(second.broken());
}
