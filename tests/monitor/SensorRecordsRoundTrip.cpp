/*
 * Checks that sensor records survive a JSON encode and decode unchanged, and that an optional
 * field left empty leaves no key at all in the text. One sample report with a fan, a battery and
 * two connections, one wired and one wireless, feeds most tests. Each test then resets or alters
 * fields of that report and compares the encoded text, the decoded record, hashes or the
 * primary-connection lookup. Re-encoding a decoded record must give the same bytes, so the
 * writer's key order has to be stable.
 */
#include "core/common/Json.hpp"
#include "core/monitor/SensorReport.hpp"

#include <gtest/gtest.h>

using namespace welmo;

using welmo::json::decode;
using welmo::json::encode;

namespace {

// The first test relies on this report leaving gpuCelsius and the battery's minutesLeft empty,
// since it checks that neither key is written.
SensorReport sampleReport() {
    SensorReport r;
    r.model = "ThinkPad T14";
    r.chip = "AMD Ryzen 7";
    r.osVersion = "Debian GNU/Linux 12 (bookworm)";
    r.uptimeSeconds = 3600.5;
    r.cpuCelsius = 43.2;
    r.temperatures = {{"acpitz", 40.5}, {"k10temp Tctl", 44}};
    // The fields run id, rpm, minRPM, maxRPM, target, manual, the order the fan test's expected
    // text confirms. So this is fan 0 at 1800 rpm within 1200 to 6000, with target 2000, under
    // manual control.
    r.fans = {FanInfo{0, 1800, 1200, 6000, 2000.0, true}};
    r.hasFans = true;
    r.battery = SensorReport::Battery{87, true, true, std::nullopt, 412, 96, 30.12, std::nullopt};
    // Only the wired connection is marked primary, and the primary-connection test starts from
    // that. It has a link speed and no wireless details; the wireless one below has the opposite.
    NetworkConnection eth{"eth0", "eth0",      NetworkConnection::Kind::ethernet, 1e9, true, 10.5,
                          2.25,   std::nullopt};
    NetworkConnection wlan{"wlan0",
                           "wlan0",
                           NetworkConnection::Kind::wifi,
                           std::nullopt,
                           false,
                           0,
                           0,
                           NetworkConnection::WiFi{"Wi-Fi 6E", "6", 37, 160, -52, std::nullopt}};
    r.connections = std::vector<NetworkConnection>{eth, wlan};
    r.diskReadBytesPerSec = 4096;
    return r;
}

} // namespace

TEST(SensorRecords, ReportRoundTripsAndLeavesAbsentFieldsOut) {
    auto r = sampleReport();
    auto text = encode(r);
    ASSERT_TRUE(text);
    auto back = decode<SensorReport>(*text);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, r);
    // The same bytes on re-encoding show that the decoded record holds nothing extra and that the
    // key order does not depend on how the record was made.
    EXPECT_EQ(encode(*back), text);
    EXPECT_EQ(text->find("gpuCelsius"), std::string::npos);
    EXPECT_EQ(text->find("minutesLeft"), std::string::npos);
    // The quotes make this match a key named noise, not any text that merely contains the word.
    EXPECT_EQ(text->find("\"noise\""), std::string::npos);
    EXPECT_NE(text->find(R"("kind":"ethernet")"), std::string::npos);

    r.battery.reset();
    // Resetting the battery drops its whole object, not just its fields.
    EXPECT_EQ(encode(r)->find("\"battery\""), std::string::npos);
}

TEST(SensorRecords, DecodedReportWithoutConnectionsStaysWithout) {
    auto r = sampleReport();
    r.connections.reset();
    auto text = encode(r);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->find("connections"), std::string::npos);
    auto back = decode<SensorReport>(*text);
    ASSERT_TRUE(back);
    // An absent connection list must stay absent after decoding rather than come back as an empty
    // list, or the second encode would differ.
    EXPECT_FALSE(back->connections);
    EXPECT_EQ(encode(*back), text);
    EXPECT_FALSE(back->primaryConnection());
}

TEST(SensorRecords, FanWithoutTargetHasNoTargetKey) {
    FanInfo f{1, 2400.5, 0, 0, std::nullopt, false};
    auto text = encode(f);
    ASSERT_TRUE(text);
    // Keys come out in alphabetical order, and the empty target leaves no target key.
    EXPECT_EQ(*text, R"({"id":1,"manual":false,"maxRPM":0,"minRPM":0,"rpm":2400.5})");
    EXPECT_EQ(decode<FanInfo>(*text), f);
    // Without minRPM, decoding fails, so every non-optional key is required.
    EXPECT_FALSE(decode<FanInfo>(R"({"id":1,"manual":false,"maxRPM":0,"rpm":2})"));
}

TEST(SensorRecords, ConnectionKindMustBeKnown) {
    const char* good = R"({"bsdName":"en0","inBytesPerSec":0,"kind":"iphone","name":"iPhone USB",)"
                       R"("outBytesPerSec":0,"primary":false})";
    auto c = decode<NetworkConnection>(good);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->kind, NetworkConnection::Kind::iphone);
    EXPECT_FALSE(c->linkBitsPerSec);
    EXPECT_FALSE(c->wifi);

    std::string bad = good;
    // The six characters replaced are "iphone", which turns the kind into one the decoder does not
    // know.
    bad.replace(bad.find("iphone"), 6, "modem");
    EXPECT_FALSE(decode<NetworkConnection>(bad));
    // This text lacks both byte rates, so decoding fails even though the kind is valid.
    EXPECT_FALSE(decode<NetworkConnection>(R"({"bsdName":"en0","kind":"wifi","name":"x","primary":false})"));
}

TEST(SensorRecords, PrimaryConnectionPrefersTheMarkedOne) {
    auto r = sampleReport();
    EXPECT_EQ(SensorReport::primaryConnection(r)->bsdName, "eth0");
    (*r.connections)[0].primary = false;
    EXPECT_EQ(r.primaryConnection()->bsdName, "eth0"); // none primary: the first
    (*r.connections)[1].primary = true;
    // A marked connection wins even when it is not first in the list.
    EXPECT_EQ(r.primaryConnection()->bsdName, "wlan0");
    r.connections->clear();
    // An empty list gives no primary, the same as an absent list.
    EXPECT_FALSE(r.primaryConnection());
    EXPECT_FALSE(SensorReport::primaryConnection(std::nullopt));
}

TEST(SensorRecords, EqualConnectionsHashEqual) {
    auto r = sampleReport();
    auto a = (*r.connections)[1];
    auto b = a;
    EXPECT_EQ(std::hash<NetworkConnection>{}(a), std::hash<NetworkConnection>{}(b));
    // Equality looks into the nested wireless details, so changing only rssi makes the two
    // connections differ.
    b.wifi->rssi = -60;
    EXPECT_NE(a, b);
}
