/*
 * Tests the network reader against a fake platform network that each fixture test installs for its
 * own length: interface listing, byte counters, rate totals, connection kinds and names, ordering,
 * link speeds and Wi-Fi details. Counters map each interface name to received and sent byte
 * totals, and rates compare two such maps over an interval in seconds. Connections are built from
 * one address listing together with the fake's link entries, descriptions, primary name and radio
 * reading, and descriptions read once are reused by later calls.
 */
#include "core/common/Json.hpp"
#include "core/monitor/Network.hpp"
#include "platform/fake/FakeNetwork.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace welmo;

using Kind = NetworkConnection::Kind;
using platform::fake::FakeNetwork;

namespace {

// Network's static calls reach the fake through the network slot for as long as the scoped
// override lives.
struct NetworkTest : ::testing::Test {
    std::shared_ptr<FakeNetwork> net = std::make_shared<FakeNetwork>();
    // Declared after net, so the fake already exists when the override installs it.
    platform::ScopedOverride<platform::Network> installed{platform::networkSlot(), net};

    // A live interface with an IPv4 address.
    void live(const std::string& name, uint64_t rx = 0, uint64_t tx = 0, uint64_t baud = 0) {
        // Gives the interface both a link entry with counters and speed and an IPv4 address, which
        // the listing tests below treat as a listed interface.
        net->link(name, rx, tx, baud);
        net->ipv4(name);
    }
    void describe(const std::string& name, std::optional<std::string> display,
                  std::optional<std::string_view> type) {
        // Copies the string_view type into an owned string, since the fake keeps it.
        net->descriptions[name] = {display, type ? std::optional<std::string>(*type) : std::nullopt};
    }
    // The returned pointer points into list, so it is valid only while that vector lives.
    const NetworkConnection* find(const std::vector<NetworkConnection>& list, const std::string& name) {
        for (const auto& c : list) {
            if (c.bsdName == name) {
                return &c;
            }
        }
        return nullptr;
    }
};

} // namespace

TEST(NetworkTexts, LinkSpeedText) {
    // At a gigabit or more the expected text is Gbit/s with at most one decimal and no trailing
    // .0; below it, whole Mbit/s, so 999999999 reads 1000 Mbit/s and NaN passes through as nan.
    const std::pair<double, const char*> cases[] = {
        {1e9, "1 Gbit/s"},          {2.5e9, "2.5 Gbit/s"},      {1e10, "10 Gbit/s"},
        {999900000, "1000 Mbit/s"}, {999999999, "1000 Mbit/s"}, {0, "0 Mbit/s"},
        {866e6, "866 Mbit/s"},      {1.04e9, "1 Gbit/s"},       {std::nan(""), "nan Mbit/s"},
    };
    for (const auto& [bits, text] : cases) {
        EXPECT_EQ(Network::linkSpeedText(bits), text) << bits;
    }
}

TEST(NetworkTexts, WiFiStandard) {
    using S = std::optional<std::string>;
    // The radio's generation number picks the name, and 6 becomes Wi-Fi 6E only on the 6 GHz band;
    // 0 and 9 give no name.
    EXPECT_EQ(Network::wifiStandard(1, S()), "802.11a");
    EXPECT_EQ(Network::wifiStandard(3, S("2.4")), "802.11g");
    EXPECT_EQ(Network::wifiStandard(5, S("5")), "Wi-Fi 5");
    EXPECT_EQ(Network::wifiStandard(6, S("6")), "Wi-Fi 6E");
    EXPECT_EQ(Network::wifiStandard(6, S("5")), "Wi-Fi 6");
    EXPECT_EQ(Network::wifiStandard(6, S()), "Wi-Fi 6");
    EXPECT_EQ(Network::wifiStandard(7, S("2.4")), "Wi-Fi 7");
    EXPECT_EQ(Network::wifiStandard(0, S("6")), std::nullopt);
    EXPECT_EQ(Network::wifiStandard(9, S()), std::nullopt);
}

TEST_F(NetworkTest, CountersKeepEveryLinkEntryTheLaterOneWins) {
    net->link("lo", 5, 5);
    net->link("en0", 1, 2);
    net->link("en0", 10, 20);
    net->ipv4("en0");
    // lo counts too although it has no address, and of en0's two entries the later one wins.
    auto c = Network::counters();
    EXPECT_EQ(c.size(), 2u);
    EXPECT_EQ(c["en0"], (std::pair<uint64_t, uint64_t>{10, 20}));
    // Counters depend on the address listing: when that fails, no counters come back at all.
    net->failAddresses = true;
    EXPECT_TRUE(Network::counters().empty());
}

TEST_F(NetworkTest, TotalsNeedPreviousCountersAndAPositiveInterval) {
    InterfaceCounters before{{"en0", {100, 100}}}, after{{"en0", {300, 500}}};
    // With no previous counters, no interval, or an interval of zero or less, both rates are zero.
    EXPECT_EQ(Network::totalRates(nullptr, after, 2.0), (std::pair<double, double>{0, 0}));
    EXPECT_EQ(Network::totalRates(&before, after, std::nullopt), (std::pair<double, double>{0, 0}));
    EXPECT_EQ(Network::totalRates(&before, after, 0.0), (std::pair<double, double>{0, 0}));
    EXPECT_EQ(Network::totalRates(&before, after, -1.0), (std::pair<double, double>{0, 0}));
    // (300 − 100) / 2 gives 100 in, and (500 − 100) / 2 gives 200 out.
    EXPECT_EQ(Network::totalRates(&before, after, 2.0), (std::pair<double, double>{100, 200}));
}

TEST_F(NetworkTest, CountersThatWentBackwardsGiveZeroAndLeaveTheTotals) {
    live("en0", 100, 1000);
    live("en1", 0, 0);
    InterfaceCounters r1 = Network::counters();
    net->count("en0", 4000000000ull, 3000);
    net->count("en1", 50, 60);
    InterfaceCounters r2 = Network::counters();
    net->count("en0", 50, 5000); // wrapped receive count
    net->count("en1", 150, 260);
    InterfaceCounters r3 = Network::counters();

    auto first = Network::connections(&r1, r2, 1.0);
    EXPECT_GT(find(first, "en0")->inBytesPerSec, 0);
    // In a 1 s interval en0 adds 4000000000 − 100 in and 3000 − 1000 out, and en1 adds 50 in and
    // 60 out.
    EXPECT_EQ(Network::totalRates(&r1, r2, 1.0),
              (std::pair<double, double>{4000000000.0 - 100 + 50, 2000 + 60}));

    // Over 2 s, en0 sends (5000 − 3000) / 2 = 1000 a second, while en1 receives (150 − 50) / 2 =
    // 50 and sends (260 − 60) / 2 = 100.
    auto second = Network::connections(&r2, r3, 2.0);
    EXPECT_EQ(find(second, "en0")->inBytesPerSec, 0);
    EXPECT_EQ(find(second, "en0")->outBytesPerSec, 1000); // the other direction still counts
    EXPECT_EQ(find(second, "en1")->inBytesPerSec, 50);
    // en0 is out of the totals for this interval in both directions.
    EXPECT_EQ(Network::totalRates(&r2, r3, 2.0), (std::pair<double, double>{50, 100}));
}

TEST_F(NetworkTest, IgnoredTunnelAndNewInterfacesInTheTotals) {
    // Every interface gains 1000 bytes, yet the totals keep only en0: tunnel, loopback, awdl and
    // ap interfaces are left out, and so is en7, which had no previous reading.
    InterfaceCounters before{
        {"en0", {0, 0}}, {"utun3", {0, 0}}, {"lo0", {0, 0}}, {"awdl0", {0, 0}}, {"ap1", {0, 0}}};
    InterfaceCounters after = before;
    for (auto& [name, c] : after) {
        c = {1000, 1000};
    }
    after["en7"] = {1e6, 1e6}; // new since the previous reading
    EXPECT_EQ(Network::totalRates(&before, after, 1.0), (std::pair<double, double>{1000, 1000}));
    InterfaceCounters none;
    // Against an empty previous map every interface is new, so both totals are zero.
    EXPECT_EQ(Network::totalRates(&none, after, 1.0), (std::pair<double, double>{0, 0}));
}

TEST_F(NetworkTest, KindsAndNames) {
    struct Case {
        const char* name;
        std::optional<std::string> display;
        std::optional<std::string_view> type;
        Kind kind;
        const char* shown;
    };
    // The expected kind comes from both the name and the description: iPhone in any case,
    // Thunderbolt in the display name and the bridge all map to their kinds, while utun and ppp
    // are VPN, shown as "VPN" with no link speed.
    const Case cases[] = {
        {"en0", "Wi-Fi", platform::kInterfaceTypeIEEE80211, Kind::wifi, "Wi-Fi"},
        {"en1", "Ethernet", platform::kInterfaceTypeEthernet, Kind::ethernet, "Ethernet"},
        {"en2", "my IPHONE usb", platform::kInterfaceTypeEthernet, Kind::iphone, "my IPHONE usb"},
        {"en3", "Thunderbolt Ethernet", platform::kInterfaceTypeEthernet, Kind::thunderbolt,
         "Thunderbolt Ethernet"},
        {"bridge0", "Bridge", platform::kInterfaceTypeEthernet, Kind::thunderbolt, "Bridge"},
        {"en4", "Modem", std::string_view("Modem"), Kind::other, "Modem"},
        {"utun3", "Tunnel", std::nullopt, Kind::vpn, "VPN"},
        {"ppp0", std::nullopt, std::nullopt, Kind::vpn, "VPN"},
        {"en5", std::nullopt, std::nullopt, Kind::other, "en5"}, // described nowhere: other, by BSD name
    };
    for (const auto& c : cases) {
        live(c.name, 0, 0, 1000000000);
        // en5 and ppp0 get no description, so their kind and shown name come from the BSD name
        // alone.
        if (std::string(c.name) != "en5" && std::string(c.name) != "ppp0") {
            describe(c.name, c.display, c.type);
        }
    }
    // Without previous counters, every connection has zero rates.
    auto list = Network::connections(nullptr, Network::counters(), std::nullopt);
    ASSERT_EQ(list.size(), std::size(cases));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto* got = find(list, c.name);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(got->kind, c.kind);
        EXPECT_EQ(got->name, c.shown);
        EXPECT_EQ(got->inBytesPerSec, 0);
        if (c.kind == Kind::vpn) {
            EXPECT_FALSE(got->linkBitsPerSec);
        } else {
            EXPECT_EQ(got->linkBitsPerSec, 1e9);
        }
    }
}

TEST_F(NetworkTest, WhichInterfacesAreListed) {
    live("en0");
    net->link("utun4", 0, 0);
    net->ipv6("utun4", 0xFE, 0x80); // link-local only
    net->link("utun5", 0, 0);
    net->ipv6("utun5", 0xFE, 0xC0); // outside fe80::/10
    live("lo0");
    live("ap1");
    live("awdl0");
    net->link("en6", 0, 0, 0, IFF_UP); // addressed but not running
    net->ipv4("en6", IFF_UP);
    net->link("en7", 0, 0); // running, no address

    auto list = Network::connections(nullptr, Network::counters(), std::nullopt);
    std::vector<std::string> names;
    for (const auto& c : list) {
        names.push_back(c.bsdName);
    }
    // Only en0 and utun5 remain: loopback, ap1 and awdl0 are dropped although live, en6 is not
    // running, en7 has no address, and utun4 has only a link-local address.
    EXPECT_EQ(names, (std::vector<std::string>{"en0", "utun5"}));
    EXPECT_FALSE(Network::hasRoutableAddress("utun4"));
    EXPECT_TRUE(Network::hasRoutableAddress("utun5"));
    EXPECT_FALSE(Network::hasRoutableAddress("en7"));

    // en6 is not listed, yet its traffic counts.
    InterfaceCounters before{{"en6", {0, 0}}}, after{{"en6", {10, 20}}};
    EXPECT_EQ(Network::totalRates(&before, after, 1.0), (std::pair<double, double>{10, 20}));

    net->failAddresses = true;
    // When the address listing fails, there are no connections and no interface counts as
    // routable.
    EXPECT_TRUE(Network::connections(nullptr, {}, std::nullopt).empty());
    EXPECT_FALSE(Network::hasRoutableAddress("en0"));
}

// The list of connections takes one listing of the interfaces, however many there are.
TEST_F(NetworkTest, ConnectionsListTheInterfacesOnce) {
    live("en0");
    live("en1");
    net->link("utun5", 0, 0);
    net->ipv6("utun5", 0xFE, 0xC0);
    // Three interfaces are listed with exactly one address call.
    const int before = net->addressCalls;
    EXPECT_EQ(Network::connections(nullptr, {}, std::nullopt).size(), 3u);
    EXPECT_EQ(net->addressCalls, before + 1);
}

TEST_F(NetworkTest, PrimaryFirstThenByName) {
    live("en1");
    live("en0");
    live("en5");
    auto names = [&] {
        std::vector<std::string> out;
        for (const auto& c : Network::connections(nullptr, Network::counters(), std::nullopt)) {
            out.push_back(c.bsdName + (c.primary ? "*" : ""));
        }
        return out;
    };
    // With no primary, connections are sorted by name; a primary that names no listed interface
    // changes nothing.
    EXPECT_EQ(names(), (std::vector<std::string>{"en0", "en1", "en5"}));
    net->primary = "en5";
    EXPECT_EQ(names(), (std::vector<std::string>{"en5*", "en0", "en1"}));
    net->primary = "en9";
    EXPECT_EQ(names(), (std::vector<std::string>{"en0", "en1", "en5"}));
    // An interface with two addresses is one connection, wherever the primary one sits.
    net->ipv6("en1", 0x20, 0x01);
    net->ipv6("en5", 0x20, 0x01);
    // A second address on en1 and en5 adds no connection and leaves the order as it was.
    EXPECT_EQ(names(), (std::vector<std::string>{"en0", "en1", "en5"}));
    net->primary = "en1";
    EXPECT_EQ(names(), (std::vector<std::string>{"en1*", "en0", "en5"}));
}

// A link listed twice has the speed of its later entry; a speed of zero is no speed.
TEST_F(NetworkTest, LinkSpeedOfTheLaterEntry) {
    live("en0", 0, 0, 100000000);
    net->link("en0", 0, 0, 1000000000);
    live("en1", 0, 0, 100000000);
    net->link("en1", 0, 0, 0);
    auto list = Network::connections(nullptr, Network::counters(), std::nullopt);
    ASSERT_EQ(list.size(), 2u);
    // Each link keeps its later entry: en0's 1e9, and en1's zero, which gives no speed at all.
    EXPECT_EQ(list[0].linkBitsPerSec, 1e9);
    EXPECT_FALSE(list[1].linkBitsPerSec);
}

TEST_F(NetworkTest, WiFiReadingSetsDetailsAndSpeed) {
    live("en0", 0, 0, 144000000);
    describe("en0", "Wi-Fi", platform::kInterfaceTypeIEEE80211);
    platform::WiFiRadio radio;
    radio.interfaceName = "en0";
    radio.powerOn = true;
    // The radio's transmit rate, in Mbit/s, overrides the link's own speed: 866 becomes 866000000
    // rather than 144000000.
    radio.transmitRate = 866.0;
    radio.hasChannel = true;
    radio.channelBand = 3;
    radio.channelWidth = 4;
    radio.channelNumber = 37;
    radio.rssi = -52;
    // A zero noise figure is expected to yield no noise field, and the encoder leaves the absent
    // field out of the JSON.
    radio.noise = 0;
    radio.phyMode = 6;
    net->radio = radio;

    auto c = Network::connections(nullptr, Network::counters(), std::nullopt).at(0);
    EXPECT_EQ(c.linkBitsPerSec, 866000000.0);
    ASSERT_TRUE(c.wifi);
    EXPECT_EQ(c.wifi->standard, "Wi-Fi 6E");
    EXPECT_EQ(c.wifi->bandGHz, "6");
    EXPECT_EQ(c.wifi->widthMHz, 160);
    EXPECT_EQ(c.wifi->channel, 37);
    EXPECT_EQ(c.wifi->rssi, -52);
    EXPECT_FALSE(c.wifi->noise);
    EXPECT_EQ(welmo::json::encode(*c.wifi)->find("noise"), std::string::npos);

    // A zero transmit rate falls back to the link's speed, and once the radio is off the Wi-Fi
    // details are gone.
    net->radio->transmitRate = 0;
    c = Network::connections(nullptr, Network::counters(), std::nullopt).at(0);
    EXPECT_EQ(c.linkBitsPerSec, 144000000.0);
    net->radio->powerOn = false;
    c = Network::connections(nullptr, Network::counters(), std::nullopt).at(0);
    EXPECT_FALSE(c.wifi);
}

TEST_F(NetworkTest, InterfaceListIsReadOnceAMinute) {
    live("en0");
    describe("en0", "Ethernet", platform::kInterfaceTypeEthernet);
    EXPECT_EQ(Network::connections(nullptr, Network::counters(), std::nullopt).at(0).name, "Ethernet");
    describe("en0", "Renamed", platform::kInterfaceTypeEthernet);
    EXPECT_EQ(Network::connections(nullptr, Network::counters(), std::nullopt).at(0).name, "Ethernet");
    // Both calls used a single reading of the descriptions, so the rename made after the first
    // call is not seen.
    EXPECT_EQ(net->interfaceCalls, 1);
}
