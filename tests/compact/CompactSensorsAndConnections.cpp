/*
 * Checks how Compact::sensors, Compact::connection and Compact::fan turn a sensor report, a
 * network connection and a fan reading into maps, mostly by comparing the whole jsonText output
 * with its keys in alphabetical order. Optional readings that are absent leave their keys out, and
 * non-finite fan speeds still give a map.
 */
#include "core/compact/CompactSensors.hpp"

#include <gtest/gtest.h>

using namespace welmo;

using Compact::jsonText;

TEST(CompactSensors, FullReport) {
    SensorReport r;
    r.model = "Mac15,3";
    r.chip = "Apple M3 Max";
    r.uptimeSeconds = 90000;
    r.cpuCelsius = 61.74;
    r.cpuMaxCelsius = 70;
    r.gpuCelsius = 55.55;
    r.socMaxCelsius = 72;
    r.systemWatts = 18.25;
    r.gpuPercent = 12;
    r.temperatures = {{"PMU tdie1", 60}};
    r.fans = {{0, 1799.9, 1200, 5000.7, 2000.0, false}};
    r.hasFans = true;
    r.battery = SensorReport::Battery{88, true, true, std::nullopt, std::nullopt, 97, 31.2, 96};
    r.networkInBytesPerSec = 1048576;
    r.networkOutBytesPerSec = 0;
    r.diskReadBytesPerSec = 10 * 1048576.0 + 52429;
    r.diskWriteBytesPerSec = 0.04 * 1048576;
    r.connections = std::vector<NetworkConnection>{};
    // Byte rates become MiB per second with one decimal: 10 MiB plus 52429 bytes gives 10.1, and
    // 0.04 MiB gives 0. 90000 seconds of uptime become 25 hours, and fan speeds lose their
    // fractions, so 1799.9 gives 1799. The chip, the temperature list and socMaxCelsius are set,
    // yet the expected text has no key for them.
    EXPECT_EQ(
        jsonText(Compact::sensors(r)),
        R"({"battery":{"charging":true,"health_percent":97,"on_ac":true,"percent":88},"cpu_c":61.7,)"
        R"("cpu_max_c":70,"disk_read_mb_s":10.1,"disk_write_mb_s":0,"fans":[{"manual":false,"max":5000,)"
        R"("min":1200,"rpm":1799}],"gpu_c":55.5,"gpu_percent":12,"model":"Mac15,3","net_in_mb_s":1,)"
        R"("net_out_mb_s":0,"network_connections":[],"system_watts":18.2,"uptime_hours":25})");
}

TEST(CompactSensors, FanlessDesktopWithoutExtras) {
    SensorReport r;
    r.hasFans = false;
    auto m = Compact::sensors(r);
    // With hasFans false, fans is a plain string instead of a list, and every optional reading
    // left unset is missing.
    EXPECT_EQ(m["fans"], "none (passive cooling)");
    for (const char* key :
         {"battery", "network_connections", "cpu_c", "cpu_max_c", "gpu_c", "system_watts", "gpu_percent"}) {
        EXPECT_FALSE(m.contains(key)) << key;
    }
    r.hasFans = true; // fans said to exist, none listed
    // Fans reported present but none listed give an empty list, not the passive-cooling string.
    EXPECT_EQ(jsonText(Compact::sensors(r)["fans"]), "[]");
    r.battery = SensorReport::Battery{50, false, false, 120, 412, std::nullopt, std::nullopt, std::nullopt};
    // Only the battery figures that are set appear, here minutes_left and cycles, while
    // health_percent is absent.
    EXPECT_EQ(jsonText(Compact::sensors(r)["battery"]),
              R"({"charging":false,"cycles":412,"minutes_left":120,"on_ac":false,"percent":50})");
}

TEST(CompactSensors, ConnectionsWiredAndWiFi) {
    NetworkConnection wired{"eth0", "Ethernet",  NetworkConnection::Kind::ethernet, 866700000, true, 1048576,
                            0,      std::nullopt};
    // 866700000 bits per second is reported as link_mbit_s 867. A Wi-Fi connection with only its
    // channel set gives just the channel key among the Wi-Fi ones, and no link speed key when the
    // speed is unset.
    EXPECT_EQ(jsonText(Compact::connection(wired)),
              R"({"in_mb_s":1,"interface":"eth0","kind":"ethernet","link_mbit_s":867,"name":"Ethernet",)"
              R"("out_mb_s":0,"primary":true})");
    NetworkConnection::WiFi onlyChannel;
    onlyChannel.channel = 36;
    NetworkConnection wifi{"wlan0", "Wi-Fi",    NetworkConnection::Kind::wifi, std::nullopt, false, 0,
                           0,       onlyChannel};
    EXPECT_EQ(jsonText(Compact::connection(wifi)),
              R"({"channel":36,"in_mb_s":0,"interface":"wlan0","kind":"wifi","name":"Wi-Fi","out_mb_s":0,)"
              R"("primary":false})");
    wifi.wifi = NetworkConnection::WiFi{"Wi-Fi 6", "5", 36, 80, -52, -90};
    auto m = Compact::connection(wifi);
    EXPECT_EQ(m["standard"], "Wi-Fi 6");
    EXPECT_EQ(m["band_ghz"], "5");
    EXPECT_EQ(m["width_mhz"], 80);
    EXPECT_EQ(m["rssi_dbm"], -52);
    EXPECT_EQ(m["noise_dbm"], -90);
}

TEST(CompactSensors, FanSpeedsNeverFail) {
    // A NaN speed becomes rpm 0, and the infinite limits and the missing value still leave a
    // non-empty map.
    FanInfo f{1, std::nan(""), -INFINITY, INFINITY, std::nullopt, true};
    auto m = Compact::fan(f);
    EXPECT_EQ(m["rpm"], 0);
    EXPECT_EQ(m["manual"], true);
    EXPECT_NE(jsonText(m), "{}");
}
