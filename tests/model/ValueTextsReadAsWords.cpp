/*
 * Checks the texts made from readings: memory-pressure and thermal words, link speeds, Wi-Fi
 * signal words, and the network lines that join rates, a connection and its Wi-Fi details with " ·
 * ".
 */
#include "Tovik_Welmo/common/model/ValueTexts.hpp"

#include <gtest/gtest.h>
#include <limits>

using namespace welmo;

// Only exact lower-case words are translated; anything else, "Warning" or an empty string, is
// shown just as it came.
TEST(ValueTexts, PressureAndThermalWordsAndUnknownValues) {
    EXPECT_EQ(pressureText("normal"), "норма");
    EXPECT_EQ(pressureText("warning"), "нехватка");
    EXPECT_EQ(pressureText("critical"), "критично");
    EXPECT_EQ(pressureText("Warning"), "Warning");
    EXPECT_EQ(thermalText("nominal"), "норма");
    EXPECT_EQ(thermalText("fair"), "тёплый");
    EXPECT_EQ(thermalText("serious"), "горячий, частота снижена");
    EXPECT_EQ(thermalText("critical"), "перегрев, частота снижена");
    EXPECT_EQ(thermalText(""), "");
}

// Below 1e9 bits per second the speed is rounded to whole megabits, so 999.6e6 and 999999999 read
// "1000 Мбит/с" without changing unit. From exactly 1e9 up it is gigabits with one decimal. NaN
// shows a dash.
TEST(ValueTexts, LinkSpeedSwitchesUnitAtOneGigabit) {
    struct Case {
        double bits;
        const char* text;
    } cases[] = {
        {1.2e9, "1,2 Гбит/с"},
        {866.7e6, "867 Мбит/с"},
        {999.6e6, "1000 Мбит/с"},
        {999999999, "1000 Мбит/с"},
        {1e9, "1,0 Гбит/с"},
        {0, "0 Мбит/с"},
        {std::numeric_limits<double>::quiet_NaN(), "—"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(linkSpeedText(c.bits), c.text) << c.bits;
    }
}

// Signal bands: -55 and above is excellent, -56 to -67 good, -68 to -75 fair, -76 and below weak.
// Each boundary value belongs to the stronger word.
TEST(ValueTexts, SignalThresholdsAreInclusive) {
    struct Case {
        int64_t rssi;
        const char* word;
    } cases[] = {{-40, "отличный"}, {-55, "отличный"}, {-56, "хороший"}, {-67, "хороший"},
                 {-68, "средний"},  {-75, "средний"},  {-76, "слабый"},  {-90, "слабый"}};
    for (const auto& c : cases) {
        EXPECT_EQ(signalText(c.rssi), c.word) << c.rssi;
    }
}

// Rates are binary megabytes per second with one decimal: 52428 bytes is just under 0.05 MiB and
// reads "0,0". The primary connection is named with its link speed. A lone connection not marked
// primary is still named. With no connections the line is the rates alone, and with no report at
// all it is empty.
TEST(ValueTexts, NetworkLineNamesThePrimaryConnection) {
    EXPECT_EQ(networkText(std::nullopt), "");
    SensorReport r;
    r.networkInBytesPerSec = 2.4 * 1048576;
    r.networkOutBytesPerSec = 0.3 * 1048576;
    EXPECT_EQ(networkText(r), "↓ 2,4 ↑ 0,3 МБ/с");
    NetworkConnection wired;
    wired.name = "Ethernet";
    NetworkConnection wifi;
    wifi.name = "Wi-Fi";
    wifi.primary = true;
    wifi.linkBitsPerSec = 866.7e6;
    r.connections = std::vector{wired, wifi};
    EXPECT_EQ(networkText(r), "↓ 2,4 ↑ 0,3 МБ/с · Wi-Fi 867 Мбит/с");
    r.connections = std::vector{wired};
    EXPECT_EQ(networkText(r), "↓ 2,4 ↑ 0,3 МБ/с · Ethernet");
    r.connections = std::vector<NetworkConnection>{};
    r.networkInBytesPerSec = 52428;
    EXPECT_EQ(networkText(r), "↓ 0,0 ↑ 0,3 МБ/с");
}

// Parts in order are the name, link speed, Wi-Fi details (standard, band in ГГц, the signal word
// for -60), rates, and "основное" only when the second argument is true and the connection is
// primary.
TEST(ValueTexts, ConnectionLineJoinsItsParts) {
    NetworkConnection c;
    c.name = "Wi-Fi";
    c.linkBitsPerSec = 1.2e9;
    c.primary = true;
    c.inBytesPerSec = 2.4 * 1048576;
    c.outBytesPerSec = 0.3 * 1048576;
    c.wifi = NetworkConnection::WiFi{"Wi-Fi 6", "5", std::nullopt, std::nullopt, -60, std::nullopt};
    EXPECT_EQ(connectionText(c, true),
              "Wi-Fi · 1,2 Гбит/с · Wi-Fi 6, 5 ГГц, сигнал хороший · ↓ 2,4 ↑ 0,3 МБ/с · основное");
    EXPECT_EQ(connectionText(c, false),
              "Wi-Fi · 1,2 Гбит/с · Wi-Fi 6, 5 ГГц, сигнал хороший · ↓ 2,4 ↑ 0,3 МБ/с");
    // Details that are all absent add no empty part.
    c.wifi = NetworkConnection::WiFi{};
    c.linkBitsPerSec.reset();
    c.primary = false;
    // With the Wi-Fi details, speed and primary flag all cleared, only the name and the rates are
    // left.
    EXPECT_EQ(connectionText(c, true), "Wi-Fi · ↓ 2,4 ↑ 0,3 МБ/с");
}
