// The property-list writer: what it writes reads back the same, reals come out in their shortest
// exact form, and what XML cannot carry is refused instead of written wrong. Also the reader's
// size bound.
#include "core/common/PropertyList.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace welmo {
namespace {

TEST(PropertyListWriter, WhatItWritesReadsBackTheSame) {
    // The tree covers every value kind: strings with XML-special characters and CR, LF and tab; a
    // nested dictionary; empty containers; a real; a multi-byte UTF-8 string; data holding NUL and
    // 0xFF bytes; a date; and an empty key.
    PropertyList::Dictionary inner{{"Red Component", PropertyList(88.0 / 255.0)},
                                   {"Count", PropertyList(int64_t(-42))},
                                   {"Yes", PropertyList(true)},
                                   {"No", PropertyList(false)}};
    PropertyList list(PropertyList::Dictionary{
        {"a & <b>", PropertyList(std::string("x < y & \"z\" > 'w'\r\n\tend"))},
        {"Ansi 0 Color", PropertyList(inner)},
        {"empty dict", PropertyList(PropertyList::Dictionary{})},
        {"empty array", PropertyList(PropertyList::Array{})},
        {"array", PropertyList(PropertyList::Array{PropertyList(0.1), PropertyList(std::string("ü€𝄞"))})},
        {"data", PropertyList(PropertyList::Data{std::string("\x00\x01\xff", 3)})},
        {"date", PropertyList(*parseISO8601("2024-02-29T12:34:56Z"))},
        {"", PropertyList(std::string())},
    });
    auto text = writePropertyList(list);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->find("<!DOCTYPE"), std::string::npos);
    // rfind with position 0 tests a prefix: the text must begin with exactly this declaration and
    // the plist opening tag.
    EXPECT_EQ(text->rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n", 0), 0u);
    auto back = parsePropertyList(*text);
    ASSERT_TRUE(back) << *text;
    EXPECT_EQ(*back, list);
}

TEST(PropertyListWriter, RealsAreWrittenInTheirShortestExactForm) {
    // Each real is written as the shortest text that reads back to the same double. 204/255 comes
    // out as "0.8", whole numbers such as 1.0 come out with no point, and 1e300 comes out in
    // exponent form.
    const std::pair<double, const char*> cases[] = {
        {1.0, "1"}, {0.0, "0"}, {0.5, "0.5"}, {204.0 / 255.0, "0.8"}, {-2.25, "-2.25"}, {1e300, "1e+300"}};
    for (const auto& [value, text] : cases) {
        auto written = writePropertyList(PropertyList(value));
        ASSERT_TRUE(written);
        EXPECT_NE(written->find(std::string("<real>") + text + "</real>"), std::string::npos) << *written;
    }
    // Every byte/255 fraction, 0 to 255, must read back bit-for-bit equal.
    for (int byte = 0; byte < 256; ++byte) {
        double d = double(byte) / 255.0;
        auto back = parsePropertyList(*writePropertyList(PropertyList(d)));
        ASSERT_TRUE(back);
        EXPECT_EQ(*back->as<double>(), d) << byte;
    }
}

TEST(PropertyListWriter, RefusesWhatXmlCannotCarry) {
    // Each case must make the writer return an empty optional: a non-finite real, a control
    // character, a truncated UTF-8 sequence, an encoded surrogate, an overlong encoding, and a
    // control character inside a key.
    const PropertyList cases[] = {
        PropertyList(std::numeric_limits<double>::infinity()),
        PropertyList(std::nan("")),
        PropertyList(std::string("bell \x07")),
        PropertyList(std::string("half \xC3")),
        PropertyList(std::string("surrogate \xED\xA0\x80")),
        PropertyList(std::string("overlong \xC0\xAF")),
        PropertyList(PropertyList::Dictionary{{"key \x01", PropertyList(true)}}),
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(writePropertyList(c));
    }
    PropertyList deep(std::string("leaf"));
    // Wrapping the leaf in kPropertyListMaxDepth + 2 arrays goes past the depth bound, so writing
    // is refused.
    for (size_t i = 0; i < kPropertyListMaxDepth + 2; ++i) {
        deep = PropertyList(PropertyList::Array{deep});
    }
    EXPECT_FALSE(writePropertyList(deep));
}

TEST(PropertyListReader, RefusesDocumentsPastTheSizeBound) {
    std::string big = "<plist version=\"1.0\"><string>";
    // The string content alone is kPropertyListMaxBytes long, so the tags push the whole document
    // past the bound. A 1000-byte string is well inside it.
    big.append(kPropertyListMaxBytes, 'x');
    big += "</string></plist>";
    EXPECT_FALSE(parsePropertyList(big));
    std::string fits = "<plist version=\"1.0\"><string>" + std::string(1000, 'x') + "</string></plist>";
    EXPECT_TRUE(parsePropertyList(fits));
}

} // namespace
} // namespace welmo
