// The pairing link: the documented example text, what survives the round trip, what is refused.

#include "RemoteCore/PairingInfo.hpp"
#include "core/common/Base64.hpp"
#include "core/common/Json.hpp"

#include <gtest/gtest.h>

using namespace welmo;

using welmo::Bytes;

namespace {

// Byte i is first + 7·i, wrapping modulo 256, so 0x10 gives 0x10, 0x17, 0x1e and so on. The size
// can be set so that keys of the wrong length can be built.
Bytes testKey(uint8_t first = 0x10, size_t size = 32) {
    Bytes key(size);
    for (size_t i = 0; i < size; ++i) {
        key[i] = uint8_t(first + i * 7);
    }
    return key;
}

// Builds a link with a valid id, name and code around the given key text, followed by any extra
// items.
std::string linkWith(const std::string& keyText, const std::string& extra = "") {
    return "tovikwelmo://pair?v=1&id=M&name=Studio&key=" + keyText + "&code=C" + extra;
}

} // namespace

// A 32-byte key in unpadded base64url takes 43 characters, since 256 bits at 6 bits per character
// is 42.67 characters, rounded up. The link puts its items in a fixed order: v, id, name, key,
// code.
TEST(PairingLink, ExampleRoundTripsExactly) {
    PairingInfo info{"M", "Studio", testKey(), "C"};
    std::string k = welmo::base64URLEncoded(info.key);
    ASSERT_EQ(k.size(), 43u);
    EXPECT_EQ(info.linkText(), "tovikwelmo://pair?v=1&id=M&name=Studio&key=" + k + "&code=C");
    EXPECT_EQ(PairingInfo::parse(info.linkText()), info);
}

TEST(PairingLink, OddTextsSurvive) {
    // These rows exercise spaces, non-ASCII text, the reserved characters & = % + ? # /, and empty
    // strings. Each must come back unchanged.
    const PairingInfo rows[] = {
        {"Ab-9_x", "Studio of Anna", testKey(1), "123456"},
        {"id", "Мой Mac & co = 100%+?#/", testKey(2), "c&d=e"},
        {"", "", testKey(3), ""},
    };
    for (const auto& info : rows) {
        SCOPED_TRACE(info.macName);
        std::string text = info.linkText();
        EXPECT_EQ(text.find(' '), std::string::npos);
        EXPECT_EQ(PairingInfo::parse(text), info);
    }
    // A space is written as %20, not +.
    EXPECT_NE(rows[0].linkText().find("name=Studio%20of%20Anna"), std::string::npos);
}

TEST(PairingLink, AcceptsAnyVersionAndExtraItems) {
    std::string k = welmo::base64URLEncoded(testKey());
    PairingInfo expected{"M", "Studio", testKey(), "C"};
    // The links in turn omit v, use v=2, and add unknown items. None of these changes are refused.
    for (const std::string& text : {
             std::string("tovikwelmo://pair?id=M&name=Studio&key=") + k + "&code=C",
             std::string("tovikwelmo://pair?v=2&id=M&name=Studio&key=") + k + "&code=C",
             linkWith(k, "&extra=1&id=other"), // the first "id" counts
         }) {
        EXPECT_EQ(PairingInfo::parse(text), expected) << text;
    }
}

TEST(PairingLink, RefusesBrokenLinks) {
    std::string k = welmo::base64URLEncoded(testKey());
    // Refused: keys of 31 or 33 bytes, a stray extra character, non-base64 text, a wrong or
    // wrongly cased scheme or host, each required item missing, an id with no value, a bare id
    // ahead of a real one, a bad percent escape, a raw space, no query or an empty one, a missing
    // "//", and empty text.
    const std::string rows[] = {
        linkWith(welmo::base64URLEncoded(testKey(0x10, 31))),
        linkWith(welmo::base64URLEncoded(testKey(0x10, 33))),
        linkWith(k + "A"),
        linkWith("not*base64"),
        "https://pair?v=1&id=M&name=Studio&key=" + k + "&code=C",
        "TovikWelmo://pair?v=1&id=M&name=Studio&key=" + k + "&code=C",
        "tovikwelmo://Pair?v=1&id=M&name=Studio&key=" + k + "&code=C",
        "tovikwelmo://pairing?v=1&id=M&name=Studio&key=" + k + "&code=C",
        "tovikwelmo://pair?v=1&name=Studio&key=" + k + "&code=C",
        "tovikwelmo://pair?v=1&id=M&key=" + k + "&code=C",
        "tovikwelmo://pair?v=1&id=M&name=Studio&code=C",
        "tovikwelmo://pair?v=1&id=M&name=Studio&key=" + k,
        "tovikwelmo://pair?v=1&id&name=Studio&key=" + k + "&code=C",
        "tovikwelmo://pair?v=1&id&id=M&name=Studio&key=" + k + "&code=C", // only the first "id" is read
        "tovikwelmo://pair?v=1&id=M&name=Stu%zzdio&key=" + k + "&code=C",
        "tovikwelmo://pair?v=1&id=M&name=Studio 2&key=" + k + "&code=C",
        "tovikwelmo://pair",
        "tovikwelmo://pair?",
        "tovikwelmo:pair?v=1&id=M&name=Studio&key=" + k + "&code=C",
        "",
    };
    for (const auto& text : rows) {
        EXPECT_FALSE(PairingInfo::parse(text)) << text;
    }
}

TEST(PairingInfoJson, KeyIsStandardBase64AndEveryKeyRequired) {
    // In JSON the key uses the standard base64 alphabet, unlike the link's base64url. Bytes of
    // 0xFB give '+' and '/', which the find below checks for.
    PairingInfo info{"M", "Studio", Bytes(32, 0xFB), "C"};
    auto text = welmo::json::encode(info);
    ASSERT_TRUE(text);
    auto value = welmo::json::parse(*text);
    ASSERT_TRUE(value);
    EXPECT_EQ(value->at("key"), welmo::base64Encoded(info.key));
    EXPECT_NE(value->at("key").get<std::string>().find_first_of("+/"), std::string::npos);
    EXPECT_EQ(welmo::json::decode<PairingInfo>(*text), info);
    // Refused: a missing code, a key in the url-safe alphabet, and keys of the wrong decoded
    // length.
    const char* refused[] = {
        R"({"macID":"M","macName":"S","key":"AAAA"})",
        R"({"macID":"M","macName":"S","key":"-_8=","code":"C"})",
        // A key of 26 bytes: every field is there, but no X25519 key.
        R"({"code":"482552","key":"AgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=","macID":"ABC-124","macName":"S"})",
        // One byte too many.
        R"({"code":"C","key":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8g","macID":"M","macName":"S"})",
    };
    for (const char* text : refused) {
        EXPECT_FALSE(welmo::json::decode<PairingInfo>(text)) << text;
    }
}
