/*
 * Pins down how SMC turns a key's type code and raw bytes into a number and back, how key names
 * and type codes map to 32-bit integers, and how reads, writes, fan listing and key listing go
 * through a FakeSMCClient. The fixture hands one fake client to an SMC, so each test seeds keys
 * with set or setFloat, calls SMC, then checks what the client was asked or now holds.
 */
#include "core/monitor/SMC.hpp"
#include "platform/fake/FakeSMCClient.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace welmo;

using platform::fake::FakeSMCClient;
using Bytes = std::vector<uint8_t>;

namespace {

struct SMCTest : ::testing::Test {
    std::shared_ptr<FakeSMCClient> client = std::make_shared<FakeSMCClient>();
    SMC smc{client};
};

} // namespace

TEST(SMCValue, DecodesEveryTypeByItsRules) {
    struct Case {
        const char* type;
        Bytes bytes;
        std::optional<double> expected;
    };
    // The expectations fit sp78 as signed big-endian over 256 (0xE080 is -8064, so -31.5) and fpe2
    // as unsigned over 4 (0x0FA2 is 4002, so 1000.5); ui8 reads only the first byte, flt is
    // little-endian, and too few bytes, a three-letter code or si16 yield nothing.
    const Case cases[] = {
        {"sp78", {0xE0, 0x80}, -31.5},
        {"sp78", {0xE0}, std::nullopt},
        {"fpe2", {0x1F, 0x40}, 2000.0},
        {"fpe2", {0x0F, 0xA2}, 1000.5},
        {"ui8 ", {0xFF, 0x01}, 255.0},
        {"flag", {0x01}, 1.0},
        {"ui8 ", {}, std::nullopt},
        {"ui16", {0x12, 0x34}, 4660.0},
        {"ui16", {0x12}, std::nullopt},
        {"ui32", {0x00, 0x01, 0x00, 0x00}, 65536.0},
        {"ui32", {0x00, 0x01, 0x00}, std::nullopt},
        {"flt ", {0x00, 0x00, 0x48, 0x42}, 50.0}, // little-endian 50.0f
        {"flt ", {0x00, 0x00, 0x48}, std::nullopt},
        {"flt", {0x00, 0x00, 0x48, 0x42}, std::nullopt}, // the blank belongs to the code
        {"si16", {0x00, 0x01}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " with " + std::to_string(c.bytes.size()) + " bytes");
        EXPECT_EQ((SMC::Value{c.type, c.bytes}.doubleValue()), c.expected);
    }
}

TEST(SMCValue, EncodesWritableTypesAndRefusesOthers) {
    struct Case {
        const char* type;
        double value;
        std::optional<Bytes> expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // fpe2 truncates before clamping: 1000.6 times 4 is 4002.4, stored as 0x0FA2, while 5000
    // saturates at 0x3FFF and -3 at zero; ui8 and flag truncate and clamp likewise, and ui16 and
    // sp78 have no encoder.
    const Case cases[] = {
        {"fpe2", 1000.6, Bytes{0x0F, 0xA2}},
        {"fpe2", 5000, Bytes{0x3F, 0xFF}},
        {"fpe2", -3, Bytes{0x00, 0x00}},
        {"ui8 ", 300, Bytes{0xFF}},
        {"ui8 ", 2.9, Bytes{0x02}},
        {"flag", -1, Bytes{0x00}},
        {"flt ", 50, Bytes{0x00, 0x00, 0x48, 0x42}},
        {"ui16", 10, std::nullopt},
        {"sp78", 10, std::nullopt},
        // Not a number, endless, or too large for a 32-bit float: refused rather than clamped.
        {"fpe2", nan, std::nullopt},
        {"ui8 ", nan, std::nullopt},
        {"fpe2", inf, std::nullopt},
        {"flt ", nan, std::nullopt},
        {"flt ", -inf, std::nullopt},
        {"flt ", 1e300, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.value));
        EXPECT_EQ(SMC::encode(c.type, c.value), c.expected);
    }
}

TEST(SMCValue, KeyCodesAndTypeTexts) {
    // Key names pack their ASCII bytes big-endian, first byte highest; a short name is not padded
    // and a fifth character is dropped. The single byte 0xA0 in a type code turns the whole text
    // into four question marks.
    EXPECT_EQ(SMC::keyCode("FNum"), 0x464E756Du);
    EXPECT_EQ(SMC::keyCode("AB"), 0x4142u);
    EXPECT_EQ(SMC::keyCode("F10Ac"), SMC::keyCode("F10A"));
    EXPECT_EQ(SMC::typeText(0x666C7420), "flt ");
    EXPECT_EQ(SMC::typeText(0x666C74A0), "????");
}

TEST_F(SMCTest, ReadsByKeyInfoThenBytes) {
    client->set("TC0P", "sp78", {0xE0, 0x80});
    auto v = smc.read("TC0P");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->type, "sp78");
    EXPECT_EQ(v->bytes, (Bytes{0xE0, 0x80}));
    EXPECT_EQ(smc.readDouble("TC0P"), -31.5);

    // A key the client lacks fails both read and readDouble.
    EXPECT_FALSE(smc.read("PSTR"));
    EXPECT_FALSE(smc.readDouble("PSTR"));

    // A 33-byte value and a key announced with size zero are both treated as absent.
    client->set("BIG!", "ch8*", Bytes(33, 1));
    EXPECT_FALSE(smc.read("BIG!"));
    client->set("NIL!", "ui8 ", {}, 0);
    EXPECT_FALSE(smc.read("NIL!"));
}

TEST_F(SMCTest, FiveCharacterKeysAreAskedByTheirFirstFour) {
    // An FNum of 11 makes SMC try fans 0 through 10; only fan 10 has a reading, so only it is
    // listed, and its five-character key reaches the client as F10A.
    client->set("FNum", "ui8 ", {11});
    client->setFloat("F10A", 1234);
    auto fans = smc.fans();
    ASSERT_EQ(fans.size(), 1u);
    EXPECT_EQ(fans[0].id, 10);
    EXPECT_EQ(fans[0].rpm, 1234);
    EXPECT_NE(std::find(client->asked.begin(), client->asked.end(), "F10A"), client->asked.end());
}

TEST_F(SMCTest, WritesEncodeForTheKeysOwnType) {
    client->set("F0Tg", "fpe2", {0, 0});
    client->set("F0Md", "ui8 ", {0});
    client->set("F1Tg", "flt ", {0, 0, 0, 0});
    client->set("F0Dc", "ui16", {0, 0});
    client->set("WIDE", "flag", Bytes(33, 0));

    EXPECT_TRUE(smc.write("F0Tg", 1000.6));
    EXPECT_EQ(client->bytes("F0Tg"), (Bytes{0x0F, 0xA2}));
    EXPECT_TRUE(smc.write("F0Md", 300));
    EXPECT_EQ(client->bytes("F0Md"), Bytes{0xFF});
    EXPECT_TRUE(smc.write("F1Tg", 2500));
    EXPECT_EQ(smc.readDouble("F1Tg"), 2500);

    // ui16 has no encoder, and a 33-byte key and a missing key are refused.
    EXPECT_FALSE(smc.write("F0Dc", 10));
    EXPECT_FALSE(smc.write("WIDE", 1));
    EXPECT_FALSE(smc.write("F9Tg", 1000));

    client->refuseWrites("F0Md");
    EXPECT_FALSE(smc.write("F0Md", 1));
    // Only the three accepted writes are recorded; nothing refused, by SMC or by the client, adds
    // to the list.
    EXPECT_EQ(client->writes.size(), 3u);
}

TEST_F(SMCTest, NonFiniteTargetsAreRefusedUnwritten) {
    client->set("F0Tg", "fpe2", {0x1F, 0x40});
    client->set("F1Tg", "flt ", {0, 0, 0, 0});
    // Non-finite targets are rejected before any bytes are sent, leaving the stored 2000
    // untouched.
    EXPECT_FALSE(smc.write("F0Tg", std::nan("")));
    EXPECT_FALSE(smc.write("F1Tg", std::numeric_limits<double>::infinity()));
    EXPECT_FALSE(smc.write("F1Tg", std::nan("")));
    EXPECT_TRUE(client->writes.empty());
    EXPECT_EQ(smc.readDouble("F0Tg"), 2000);
}

TEST_F(SMCTest, FansAreCountedFromFNumWithGaps) {
    client->set("FNum", "ui8 ", {3});
    client->setFloat("F0Ac", 1800);
    client->setFloat("F0Mn", 1200);
    client->setFloat("F0Mx", 6000);
    client->setFloat("F0Tg", 2000);
    client->set("F0Md", "ui8 ", {2});
    client->setFloat("F2Ac", 2400);
    client->set("F2md", "ui8 ", {1}); // lower-case mode key is not read
    client->setFloat("F3Ac", 999);    // beyond the count

    // An FNum of 3 covers indexes 0 to 2: fan 1 has no reading and is skipped, and fan 2 lacks
    // limits and target, so those read as zero and nullopt.
    auto fans = smc.fans();
    ASSERT_EQ(fans.size(), 2u);
    EXPECT_EQ(fans[0], (FanInfo{0, 1800, 1200, 6000, 2000.0, false}));
    EXPECT_EQ(fans[1], (FanInfo{2, 2400, 0, 0, std::nullopt, false}));

    client->set("F2Md", "ui8 ", {1});
    EXPECT_TRUE(smc.fan(2)->manual);

    client->set("FNum", "fpe2", {0x00, 0x0A}); // 2.5 fans: two
    // Two fans means indexes 0 and 1, and only fan 0 exists, so one is listed; without FNum none
    // are.
    EXPECT_EQ(smc.fans().size(), 1u);
    client->remove("FNum");
    EXPECT_TRUE(smc.fans().empty());
}

TEST_F(SMCTest, AllKeysFollowTheCountAndSkipHoles) {
    // The ui32 bytes read big-endian give 5, so indexes 0 to 4 are asked.
    client->set("#KEY", "ui32", {0, 0, 0, 5});
    client->set("FNum", "ui8 ", {0});
    client->setFloat("Tp01", 40);
    auto keys = smc.allKeys();
    // Five announced, three exist: the missing indexes are skipped.
    EXPECT_EQ(keys, (std::vector<std::string>{"#KEY", "FNum", "Tp01"}));

    // A count of zero or a missing #KEY yields an empty list.
    client->set("#KEY", "ui32", {0, 0, 0, 0});
    EXPECT_TRUE(smc.allKeys().empty());
    client->remove("#KEY");
    EXPECT_TRUE(smc.allKeys().empty());
}
