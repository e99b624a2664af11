// The control message and session description of the terminal wire in their JSON form.

#include "RemoteCore/TermMessage.hpp"
#include "RemoteCore/TermVersion.hpp"

#include <gtest/gtest.h>

using welmo::TermMessage;
using welmo::TermSessionInfo;

namespace {

welmo::Date at(const char* text) {
    return *welmo::parseISO8601(text);
}

// One session entry with every key the decoder requires and with cwd and foreground left unset, so
// its encoded form holds exactly the seven required keys that the refused cases below test for.
TermSessionInfo sampleInfo() {
    TermSessionInfo s;
    s.id = "0a1b2c3d";
    s.title = "zsh";
    s.pid = 4242;
    s.created = at("2026-03-01T08:05:09Z");
    s.cols = 120;
    s.rows = 40;
    s.clients = 2;
    return s;
}

} // namespace

// An unset optional field is left out entirely, while a present zero is still written. Keys come
// out in sorted order, and each slash is written as backslash-slash.
TEST(TermMessageJson, WritesOnlyWhatIsPresent) {
    EXPECT_EQ(welmo::encodeMessage(TermMessage{"list"}), R"({"op":"list"})");

    TermMessage zero{"resize"};
    zero.cols = 0;
    EXPECT_EQ(welmo::encodeMessage(zero), R"({"cols":0,"op":"resize"})");

    TermMessage withPath{"create"};
    withPath.cwd = "/tmp/a b";
    EXPECT_EQ(welmo::encodeMessage(withPath), R"({"cwd":"\/tmp\/a b","op":"create"})");

    TermMessage list{"sessions"};
    list.sessions = std::vector<TermSessionInfo>{sampleInfo()};
    // The nested entry also comes out with sorted keys, and its date is written back in the same
    // whole-second form with Z that sampleInfo parsed.
    EXPECT_EQ(welmo::encodeMessage(list),
              R"({"op":"sessions","sessions":[{"clients":2,"cols":120,"created":"2026-03-01T08:05:09Z",)"
              R"("id":"0a1b2c3d","pid":4242,"rows":40,"title":"zsh"}]})");
}

// Every optional field is set, so a field that is dropped or misread on either side breaks the
// equality. The non-ASCII title checks that UTF-8 passes through, and data checks that JSON
// carried as a string stays a string.
TEST(TermMessageJson, EveryFieldRoundTrips) {
    TermMessage m{"attached"};
    m.session = "0a1b2c3d";
    m.cols = 80;
    m.rows = 24;
    m.cwd = "/home/me";
    m.command = "make -j8";
    m.title = "заголовок";
    m.client = "probe";
    m.version = 1;
    auto info = sampleInfo();
    info.cwd = "/srv";
    info.foreground = "vim";
    m.sessions = std::vector<TermSessionInfo>{info, sampleInfo()};
    // The lowest 32-bit value, written this way because the literal 2147483648 is not an int. The
    // refused case 2147483648 tests the other end of the range.
    m.exitCode = -2147483647 - 1;
    m.error = "no such session";
    m.data = R"({"k":[1,2]})";
    auto text = welmo::encodeMessage(m);
    ASSERT_TRUE(text);
    EXPECT_EQ(welmo::decodeMessage(*text), m);
}

TEST(TermMessageJson, ReadingTable) {
    // A null for an optional key reads as absent, and an unknown key is skipped even when its
    // value is an object.
    auto nullSession = welmo::decodeMessage(R"({"op":"detach","session":null,"future":{"x":1}})");
    ASSERT_TRUE(nullSession);
    EXPECT_FALSE(nullSession->session);
    EXPECT_EQ(nullSession->op, "detach");

    // Keys in any order.
    auto reordered = welmo::decodeMessage(R"({"rows":5,"cols":7,"op":"resize","session":"s"})");
    ASSERT_TRUE(reordered);
    EXPECT_EQ(reordered->cols, 7);

    // Each text must make decodeMessage return nothing at all, not a partly filled message.
    const char* refused[] = {
        R"({"session":"s"})",                           // no op
        R"({"op":5})",                                  // op not a string
        R"({"op":"resize","cols":"80"})",               // wrong type
        R"({"op":"resize","cols":1.5})",                // not an integer
        R"({"op":"exited","exitCode":2147483648})",     // beyond 32 bits
        R"({"op":"sessions","sessions":[{"id":"a"}]})", // an entry without its required keys
        R"({"op":"sessions","sessions":[{"id":"a","title":"t","pid":1,"created":"2026-03-01T08:05:09.5Z",)"
        R"("cols":1,"rows":1,"clients":0}]})", // a date with a fraction
        R"({"op":"sessions","sessions":{}})",  // not a list
        R"(["op","list"])",
        R"({"op":"list")",
        "",
    };
    for (const char* text : refused) {
        // Streaming the text makes a failure name the input that got through.
        EXPECT_FALSE(welmo::decodeMessage(text)) << text;
    }
}

// 08:05:09.750 comes back as 08:05:09 and not as :10, so the fraction is dropped rather than
// rounded. Dropping it also keeps the output readable, because the decoder refuses fractional
// seconds.
TEST(TermMessageJson, DatesAreWrittenInWholeSeconds) {
    TermMessage m{"sessions"};
    auto info = sampleInfo();
    info.created = at("2026-03-01T08:05:09Z") + std::chrono::milliseconds(750);
    m.sessions = std::vector<TermSessionInfo>{info};
    auto back = welmo::decodeMessage(*welmo::encodeMessage(m));
    ASSERT_TRUE(back && back->sessions && back->sessions->size() == 1);
    EXPECT_EQ((*back->sessions)[0].created, at("2026-03-01T08:05:09Z"));
}

// termVersionString writes "short (build)" and puts ? for each missing part on its own, as the
// four cases cover.
TEST(TermVersionString, MissingValuesAreQuestionMarks) {
    struct Case {
        std::optional<std::string> shortVersion, build;
        const char* expected;
    } cases[] = {
        {std::nullopt, std::nullopt, "? (?)"},
        {"2.0", std::nullopt, "2.0 (?)"},
        {std::nullopt, "49", "? (49)"},
        {"2.0", "49", "2.0 (49)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(welmo::termVersionString({c.shortVersion, c.build}), c.expected);
    }
    // The running build names both, so a newer application can compare build numbers.
    auto own = welmo::mainBundleVersions();
    // Read from the running test executable, so the check depends on how the test binary itself
    // was built.
    EXPECT_TRUE(own.shortVersion && own.build);
}
