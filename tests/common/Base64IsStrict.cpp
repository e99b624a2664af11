// Standard and URL-safe base64: the RFC 4648 table, refusal of anything not canonical, and the
// 43-character form of a 32-byte key.

#include "core/common/Base64.hpp"

#include <gtest/gtest.h>

using welmo::base64Decoded;
using welmo::base64Encoded;
using welmo::base64URLDecoded;
using welmo::base64URLEncoded;
using welmo::Bytes;
using welmo::bytesOf;

// Each row is checked both ways. The empty row requires that "" encodes to "" and that decoding ""
// succeeds with no bytes, rather than failing.
TEST(Base64, Rfc4648Table) {
    const std::pair<const char*, const char*> rows[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (auto [plain, coded] : rows) {
        SCOPED_TRACE(plain);
        EXPECT_EQ(base64Encoded(bytesOf(plain)), coded);
        auto back = base64Decoded(coded);
        ASSERT_TRUE(back);
        EXPECT_EQ(std::string(back->begin(), back->end()), plain);
    }
}

TEST(Base64, RefusesWhatIsNotCanonical) {
    // Each text fails for its own reason: a length that is not a multiple of 4, padding alone,
    // padding mid-text or after a full block, whitespace, URL-only letters, or leftover bits that
    // are not zero. In "Zh==", for example, h is 33 (100001), which leaves 0001 after the 8 bits
    // of 'f'.
    for (const char* bad : {"Zg=", "Zg", "Z===", "====", "Zh==", "Zm9=", "Zm=v", "Zm9v====", "Zm9v\n",
                            " Zm9v", "Zm9-", "Zm9_", "Zg==Zg=="}) {
        EXPECT_FALSE(base64Decoded(bad)) << bad;
    }
}

TEST(Base64URL, KeyTakes43CharactersAndComesBack) {
    Bytes key(32);
    for (size_t i = 0; i < key.size(); ++i) {
        key[i] = uint8_t(0xF8 + i * 37); // bytes that give "+" and "/" in the standard alphabet
    }
    std::string text = base64URLEncoded(key);
    // 32 bytes are 256 bits: 42 full six-bit characters, plus one more for the last 4 bits. The
    // padded form would be 44 characters.
    EXPECT_EQ(text.size(), 43u);
    EXPECT_EQ(text.find_first_of("=+/"), std::string::npos);
    EXPECT_NE(text.find_first_of("-_"), std::string::npos);
    EXPECT_EQ(base64URLDecoded(text), key);
}

TEST(Base64URL, DecodingTable) {
    // In the URL alphabet, '-' is 62, '_' is 63 and '8' is 60. The bits 111110 111111 111100 make
    // 0xFB and 0xFF, with two zero bits left over.
    EXPECT_EQ(base64URLDecoded("-_8"), (Bytes{0xFB, 0xFF}));
    EXPECT_EQ(base64URLDecoded("Zg"), (Bytes{'f'}));
    EXPECT_EQ(base64URLDecoded("Zg=="), (Bytes{'f'})); // padding already there is fine
    EXPECT_EQ(base64URLDecoded(""), Bytes{});
    EXPECT_FALSE(base64URLDecoded("Zm9vY")); // 4k + 1 characters
    EXPECT_FALSE(base64URLDecoded("Zm9v!"));
}
