// The field tables' writer straight to text against the tree's: it gives the tree's bytes for every
// kind of field. The quick reader's side is in QuickReaderMatchesTheTree.cpp.
#include "tests/common/FieldRecords.hpp"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <map>
#include <variant>

using namespace welmo;

using streamed::Every;
using streamed::Leaf;
using streamed::Shade;

namespace {

// Dereferences the parse without a check, so it is only for date texts that parse.
Date at(const char* text) {
    return *parseISO8601(text);
}

// Text that needs every escape, a NUL, DEL, valid UTF-8 of each length and invalid UTF-8 of each
// kind (a lone continuation, a cut sequence, an overlong form, a surrogate, beyond U+10FFFF).
const std::string kOddText = std::string("q\"b\\s/n\nr\rt\tb\bf\f\x01\x1f") + std::string(1, '\0') + "\x7f" +
                             "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80" + "\x80" + "\xC3" + "x" + "\xC0\xAF" +
                             "\xED\xA0\x80" + "\xF4\x90\x80\x80" + "\xE0\x80";

// Every member is given a value away from its default: optionals hold something, lists and maps
// are not empty, and ids holds an empty list rather than being absent.
Every full() {
    Every e;
    e.small = -7;
    e.pid = 812;
    e.big = 1234567890123;
    e.huge = 42;
    e.port = 8080;
    e.ratio = 0.25f;
    e.cpu = 12.5;
    e.on = true;
    e.text = "/Applications/A.app";
    // The extra 900 ms checks that both writers treat a fraction of a second alike.
    e.when = at("2026-12-12T12:00:00Z") + std::chrono::milliseconds(900);
    e.shade = Shade::dark;
    e.note = "n";
    e.seen = at("2001-02-03T04:05:06Z");
    e.best = Leaf{"best", 3.5};
    e.maybe = 0.0;
    e.leaves = {{"a", 1}, {"b", -2.75}};
    e.names = {"x", "", "y/z"};
    e.values = {1, 2.5, -3};
    e.flags = {true, false, true};
    e.shades = {Shade::dark, Shade::light};
    e.grid = {{}, {1, 2}, {-3}};
    // Byte-wise, "" sorts first, "1203:200" sorts before "812:100" because '1' < '8', "B" sorts
    // before "b", and "é" sorts after all ASCII keys.
    e.counts = {{"812:100", 5}, {"1203:200", 6}, {"b", 1}, {"B", 2}, {"\xC3\xA9", 3}, {"", 4}};
    e.byName = {{"one", {"1", 1}}, {"two/", {"2", 2}}};
    e.ids = std::vector<int64_t>{};
    e.key = {0x0f, 0xa0};
    e.scaled = 0.125;
    e.action = streamed::Reveal{"/Logs"};
    // next holds a value, the alternative with no fields, which differs from absent.
    e.next = streamed::None{};
    e.hand = {3, "h/i"};
    e.custom = {1, 2, "m"};
    // Both members go under the one key "k".
    e.twice = {7, 8};
    e.keys = {1, 2, 3, 4, 5, 6};
    return e;
}

// Both writers on one record: the same bytes, or both nothing.
void expectSameBytes(const Every& e, const std::string& name) {
    // Both writers return an optional text. Comparing the optionals means a failure of the
    // streaming writer shows as a mismatch.
    auto streamed = json::encode(e);
    auto tree = json::encodeThroughTree(e);
    // The tree must give bytes for every case here, so that there is something to compare with.
    ASSERT_TRUE(tree) << name;
    EXPECT_EQ(streamed, tree) << name;
}

} // namespace

TEST(StreamingWriter, GivesTheTreesBytesForEveryKindOfField) {
    struct Case {
        const char* name;
        std::function<void(Every&)> change;
    } cases[] = {
        {"a new record: empty texts, lists and maps, optionals absent", [](Every& e) { e = Every{}; }},
        {"every field set", [](Every&) {}},
        {"optionals absent beside set fields",
         [](Every& e) {
             e.note.reset();
             e.seen.reset();
             e.best.reset();
             e.maybe.reset();
             e.ids.reset();
             e.scaled.reset();
             e.next.reset();
             // With first absent, only second's entry writes "k".
             e.twice.first.reset();
         }},
        {"negative zero",
         [](Every& e) {
             // Only agreement is checked, not the spelling of -0.
             e.cpu = -0.0;
             e.ratio = -0.0f;
             e.values = {-0.0, 0.0};
             e.maybe = -0.0;
             e.scaled = -0.0;
         }},
        {"doubles of every form",
         [](Every& e) {
             // The values include the smallest subnormal, the smallest normal and the largest
             // double. 9007199254740993.0 is 2^53 + 1, which is not representable, so the literal
             // is already 9007199254740992.
             e.values = {0.1,
                         -1.5,
                         1e16,
                         1e16 - 2,
                         1e15 + 0.5,
                         1e-4,
                         9.99e-5,
                         5e-324,
                         2.2250738585072014e-308,
                         1e21,
                         1e300,
                         -1e-300,
                         std::numeric_limits<double>::max(),
                         123456789.125,
                         1 / 3.0,
                         9007199254740993.0};
             e.ratio = 0.1f; // a float goes out as the double it widens to
             e.cpu = 1e100;
             e.best = Leaf{"x", -2.5e-7};
         }},
        {"integer limits",
         [](Every& e) {
             e.small = std::numeric_limits<int8_t>::min();
             e.pid = std::numeric_limits<int32_t>::min();
             e.big = std::numeric_limits<int64_t>::min();
             // The largest uint64_t, 18446744073709551615, does not fit in an int64_t.
             e.huge = std::numeric_limits<uint64_t>::max();
             e.port = std::numeric_limits<uint16_t>::max();
             e.ids = std::vector<int64_t>{std::numeric_limits<int64_t>::max(), -1, 0};
             e.counts = {{"max", std::numeric_limits<int32_t>::max()}};
         }},
        {"texts needing escapes, beyond ASCII and invalid UTF-8",
         [](Every& e) {
             // The odd text goes into plain fields, list items, map keys, a variant payload, a
             // hand-written coder and a custom part. How invalid bytes come out is left open; only
             // agreement between the writers is checked.
             e.text = kOddText;
             e.note = kOddText;
             e.names = {kOddText, "\xFF", std::string(1, '\0')};
             e.counts = {{kOddText, 1}, {"\x7f", 2}, {"\xFF", 3}, {"a\"b", 4}};
             e.byName = {{kOddText, {kOddText, 1}}};
             e.action = streamed::Reveal{kOddText};
             e.hand.b = kOddText;
             e.custom.extra = kOddText;
         }},
        {"dates",
         [](Every& e) {
             e.when = at("1970-01-01T00:00:00Z");
             // 03:14:07 is 2^31 - 1 seconds after the epoch, so this date lies just past it, with
             // a fraction added.
             e.seen = at("2038-01-19T03:14:08Z") + std::chrono::milliseconds(999);
         }},
    };
    // Each case starts from a fresh full record, so the changes never pile up.
    for (const auto& c : cases) {
        Every e = full();
        c.change(e);
        expectSameBytes(e, c.name);
    }
}

// The table lists é, "", Zeta, a/b, pid2, pid. In byte order, the empty key comes first, 'Z'
// (0x5A) comes before 'a', "pid" comes before its extension "pid2", and 0xC3 comes last. The slash
// is written escaped.
TEST(StreamingWriter, SortsKeysByteWiseAndEscapesThem) {
    streamed::Keys k{1, 2, 3, 4, 5, 6};
    EXPECT_EQ(json::encode(k), R"({"":2,"Zeta":3,"a\/b":4,"pid":6,"pid2":5,")"
                               "\xC3\xA9"
                               R"(":1})");
    EXPECT_EQ(json::encode(streamed::Twice{std::nullopt, 8}), R"({"k":8})");
    // The custom part's "m-extra" lands between "a" and "z", so it joins the sort instead of being
    // appended.
    EXPECT_EQ(json::encode(streamed::WithCustom{1, 2, "m"}), R"({"a":1,"m-extra":"m","z":2})");
}

TEST(StreamingWriter, FieldTablesStreamAndHandWrittenCodersBuildTheirTree) {
    EXPECT_NE(json::detail::Streamer<Every>::write, nullptr);
    EXPECT_NE(json::detail::Streamer<Shade>::write, nullptr);
    EXPECT_NE(json::detail::Streamer<streamed::Action>::write, nullptr);
    // HandMade has only its hand-written to_json, so it has no streaming writer, yet encode still
    // gives its tree's text.
    EXPECT_EQ(json::detail::Streamer<streamed::HandMade>::write, nullptr);
    EXPECT_EQ(json::encode(streamed::HandMade{3, "x"}), R"([3,"x"])");
}

TEST(StreamingWriter, NonFiniteNumbersAndUnnamedEnumValuesGiveNoBytes) {
    static constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    static constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        std::function<void(Every&)> change;
    } cases[] = {
        {"a field", [](Every& e) { e.cpu = nan; }},
        {"a float field", [](Every& e) { e.ratio = std::numeric_limits<float>::infinity(); }},
        {"in a list",
         [](Every& e) {
             e.values = {1, -inf};
         }},
        {"in an optional", [](Every& e) { e.maybe = nan; }},
        {"in a nested record",
         [](Every& e) {
             e.best = Leaf{"x", inf};
         }},
        {"in a record in a list", [](Every& e) { e.leaves[1].value = nan; }},
        {"in a record in a map", [](Every& e) { e.byName["one"].value = -inf; }},
        {"from a converted field", [](Every& e) { e.scaled = inf; }},
        {"an enum value without a raw text", [](Every& e) { e.shade = Shade::unnamed; }},
        {"such an enum value in a list",
         [](Every& e) {
             e.shades = {Shade::light, Shade::unnamed};
         }},
    };
    for (const auto& c : cases) {
        Every e = full();
        c.change(e);
        EXPECT_FALSE(json::encode(e)) << c.name;
        EXPECT_FALSE(json::encodeThroughTree(e)) << c.name;
        // A failed encodeInto must leave out empty, with neither the stale text nor a partial one.
        std::string out = "stale";
        EXPECT_FALSE(json::encodeInto(out, e)) << c.name;
        EXPECT_EQ(out, "") << c.name;
        // The room is used again for the next text, with nothing of the failed one left in it.
        ASSERT_TRUE(json::encodeInto(out, full())) << c.name;
        EXPECT_EQ(out, json::encodeThroughTree(full())) << c.name;
    }
}
