// json::quickDecode against the tree: it reads every kind of field it knows from the store form and
// on any text gives what decode gives or is unsure, never a record decode would refuse or read
// otherwise.

#include "tests/common/FieldRecords.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <map>

using namespace welmo;

using streamed::Plain;

namespace {

// A record with every field set, whose text holds a quote, backslash, slash, each control escape,
// a NUL, DEL and bytes above 0x7F, so encoding and both readers meet each kind of field and
// character.
Plain fullPlain() {
    Plain p;
    p.small = -7;
    p.pid = 812;
    p.big = -1234567890123;
    p.huge = 42;
    p.port = 8080;
    p.cpu = 12.5;
    p.on = true;
    p.text = std::string("q\"b\\s/n\nr\rt\tb\bf\f\x01\x1f") + std::string(1, '\0') +
             "\x7f\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80";
    // parseISO8601 gives an optional; this fixed text is taken to parse.
    p.when = *parseISO8601("2026-12-12T12:00:00Z");
    p.shade = streamed::Shade::dark;
    p.note = "n";
    p.best = streamed::Leaf{"best", 3.5};
    // A present zero is kept apart from the absent value of the "optionals absent" case.
    p.maybe = 0.0;
    p.level = 2;
    p.leaves = {{"a", 1}, {"b", -2.75}};
    p.flags = {true, false};
    p.grid = {{}, {1, 2}, {-3}};
    p.counts = {{"812:100", 5}, {"b", 1}, {"\xC3\xA9", 3}, {"", 4}};
    // Present but empty, unlike the absent ids set later.
    p.ids = std::vector<int64_t>{};
    // stepped is written as 40 for this 4, a text the unsure case relies on when it writes 41 in
    // its place.
    p.stepped = 4;
    return p;
}

// What either reader gives, as bytes; "refused" for nothing.
template <class T> std::string bytes(const std::optional<T>& v) {
    // A refused read and a record encode can't write show as different strings, so neither can
    // pass for the other.
    return v ? json::encode(*v).value_or("unwritable") : "refused";
}

} // namespace

TEST(QuickReader, ReadsTheStoreFormOfEveryKindOfFieldItKnows) {
    struct Case {
        const char* name;
        std::function<void(Plain&)> change;
    } cases[] = {
        {"every field set", [](Plain&) {}},
        {"a new record", [](Plain& p) { p = Plain{}; }},
        {"optionals absent",
         [](Plain& p) {
             // Every optional is reset, so the store form leaves these out or writes them null,
             // and both must read back.
             p.note.reset();
             p.best.reset();
             p.maybe.reset();
             p.ids.reset();
         }},
        {"integer limits",
         [](Plain& p) {
             // Each integer type at an extreme, including int64 minimum and uint64 maximum, which
             // need the full 64 bits.
             p.small = std::numeric_limits<int8_t>::min();
             p.pid = std::numeric_limits<int32_t>::max();
             p.big = std::numeric_limits<int64_t>::min();
             p.huge = std::numeric_limits<uint64_t>::max();
             p.port = std::numeric_limits<uint16_t>::max();
         }},
        {"doubles of every form",
         [](Plain& p) {
             // A huge double, a tiny negative, the smallest subnormal 5e-324 and 1/3 make the
             // writer use exponent forms and long shortest-round-trip digits.
             p.cpu = 1e300;
             p.maybe = -2.5e-7;
             p.leaves = {{"x", 0.1}, {"y", 1e16}, {"z", 5e-324}, {"w", 1 / 3.0}};
         }},
    };
    for (const auto& c : cases) {
        Plain p = fullPlain();
        // Each case starts from the full record and changes only what it names.
        c.change(p);
        auto text = json::encode(p);
        ASSERT_TRUE(text) << c.name;
        // quickDecode may decline with an empty result, but not on text that encode itself wrote.
        auto read = json::quickDecode<Plain>(*text);
        ASSERT_TRUE(read) << c.name << ": unsure of " << *text;
        // Reading and then writing again must give the same bytes, so no field is lost or changed
        // on the quick path.
        EXPECT_EQ(json::encode(*read), text) << c.name;
        // The quick result must also equal the tree's byte for byte.
        EXPECT_EQ(bytes(read), bytes(json::decode<Plain>(*text))) << c.name;
    }
}

TEST(QuickReader, GivesWhatTheTreeGivesOrIsUnsure) {
    // Every case is built by editing this one encoded record, so the texts it replaces are known.
    const std::string base = *json::encode(fullPlain());
    // `base` with its first `from` replaced by `to`.
    auto with = [&](std::string_view from, std::string_view to) {
        std::string t = base;
        auto at = t.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        // A pattern that isn't found is reported, and the base is returned unchanged.
        return at == std::string::npos ? t : t.replace(at, from.size(), to);
    };
    // White space around every key, value and bracket.
    auto spaced = [&] {
        std::string t = " ";
        for (char c : base) {
            t += c;
            // Newline, tab and space follow every comma and each brace or bracket that opens.
            if (c == ',' || c == '{' || c == '[') {
                t += "\n\t ";
            }
        }
        // Each `":` becomes `" :` plus a carriage return. Moving on by 4 skips the four characters
        // just written, so the same colon isn't found again.
        for (size_t at = 0; (at = t.find("\":", at)) != std::string::npos; at += 4) {
            t.replace(at, 2, "\" :\r");
        }
        return t + " \n";
    };
    // For the reordering case, `"Zsmall":-7,` is 12 characters. After it is removed,
    // base.size()-13 is one before the end of the shorter text, so the key goes back just before
    // the closing brace. sure says whether quickDecode must answer at all.
    struct Case {
        const char* name;
        std::string text;
        bool sure;
    } cases[] = {
        {"white space everywhere", spaced(), true},
        {"an unknown key with a nested value", with("{", R"({"new":{"a":[1,{"b":null}],"c":"\u00e9"},)"),
         true},
        {"keys in another order", with("\"Zsmall\":-7,", "").insert(base.size() - 13, ",\"Zsmall\":-7"),
         true},
        {"an optional null", with("\"note\":\"n\"", "\"note\":null"), true},
        {"a defaulted key null", with("\"level\":2", "\"level\":null"), true},
        {"a defaulted key missing", with("\"level\":2,", ""), true},
        {"an enum text with an escape", with("\"dark\"", "\"d\\u0061rk\""), true},
        {"a key with an escape", with("\"pid\":", "\"p\\u0069d\":"), false},
        {"a key twice", with("\"pid\":812", "\"pid\":1,\"pid\":812"), false},
        {"a map key twice", with("\"b\":1", "\"b\":1,\"b\":2"), false},
        {"a double written -0", with("\"cpu\":12.5", "\"cpu\":-0"), false},
        {"an integer written 3.0", with("\"pid\":812", "\"pid\":812.0"), false},
        {"the largest unsigned integer", with("\"huge\":42", "\"huge\":18446744073709551615"), true},
        {"an integer beyond 64 bits", with("\"huge\":42", "\"huge\":18446744073709551616"), false},
        {"a signed integer beyond its 64 bits",
         with("\"big\":-1234567890123", "\"big\":-9223372036854775809"), false},
        {"an unsigned -0", with("\"huge\":42", "\"huge\":-0"), false},
        {"an unsigned below 0", with("\"port\":8080", "\"port\":-1"), false},
        {"an integer beyond its type", with("\"Zsmall\":-7", "\"Zsmall\":128"), false},
        {"a double beyond range", with("\"cpu\":12.5", "\"cpu\":1e400"), false},
        // The tree reads an integer past 64 bits as a double, and refuses one past a double's range.
        {"an unknown key with an integer beyond a double",
         with("{", "{\"new\":[1" + std::string(400, '0') + "],"), false},
        {"a text for a number", with("\"pid\":812", "\"pid\":\"812\""), false},
        {"a number for a text", with("\"name\":\"a\"", "\"name\":1"), false},
        {"a bad date", with("2026-12-12T12:00:00Z", "2026-13-12T12:00:00Z"), false},
        {"an unknown enum text", with("\"dark\"", "\"dim\""), false},
        {"a required key missing", with("\"pid\":812,", ""), false},
        {"a required key null", with("\"pid\":812", "\"pid\":null"), false},
        {"a converted field its reader refuses", with("\"stepped\":40", "\"stepped\":41"), false},
        {"a surrogate escape", with("\"note\":\"n\"", "\"note\":\"\\ud83d\\ude00\""), false},
        {"nesting past the scan's depth",
         with("{", "{\"deep\":" + std::string(80, '[') + std::string(80, ']') + ","), false},
        {"text after the record", base + "x", false},
        {"a second record", base + base, false},
        {"a byte order mark", "\xEF\xBB\xBF" + base, false},
        {"cut short", base.substr(0, base.size() - 1), false},
    };
    for (const auto& c : cases) {
        auto read = json::quickDecode<Plain>(c.text);
        auto tree = json::decode<Plain>(c.text);
        // Where a case isn't sure, declining is what is expected. Where it is, the quick reader
        // must answer.
        EXPECT_EQ(read.has_value(), c.sure) << c.name << ": " << c.text;
        if (read) {
            // Whenever the quick reader answers, it must give exactly what the tree gives, and a
            // tree refusal shows as "refused".
            EXPECT_EQ(bytes(read), bytes(tree)) << c.name;
        }
    }
}

TEST(QuickReader, LeavesHandWrittenPartsToTheTree) {
    streamed::Holder h{fullPlain(), streamed::Reveal{"/l"}};
    auto text = *json::encode(h);
    // A record holding a one-key union and one with a custom part must be declined by the quick
    // reader, though the tree reads both.
    EXPECT_FALSE(json::quickDecode<streamed::Holder>(text)) << "a one-key union";
    EXPECT_TRUE(json::decode<streamed::Holder>(text));
    auto custom = *json::encode(streamed::Custom{{1, 2, "x"}});
    EXPECT_FALSE(json::quickDecode<streamed::Custom>(custom)) << "a custom part";
    EXPECT_TRUE(json::decode<streamed::Custom>(custom));
}

TEST(QuickReader, LeavesAMemberUnderTwoKeysToTheTree) {
    // The tree's reader takes the keys in the table's order, whatever the text's.
    for (std::string text : {R"({"level":1,"old":2})", R"({"old":2,"level":1})", R"({"old":2})",
                             R"({"level":1})", R"({"level":null,"old":2})"}) {
        // The member can come from either key. The quick reader may decline, but any answer it
        // gives must follow the tree for each order and mix of the two keys.
        auto read = json::quickDecode<streamed::Renamed>(text);
        if (read) {
            EXPECT_EQ(bytes(read), bytes(json::decode<streamed::Renamed>(text))) << text;
        }
    }
}
