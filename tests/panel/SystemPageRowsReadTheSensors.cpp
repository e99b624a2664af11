// The system page's rows from one sensor report and one zombie report: which rows show, their
// symbols, and their texts to the character.

#include "Tovik_Welmo/panel/model/SystemPageTexts.hpp"

#include <cmath>
#include <gtest/gtest.h>

using namespace welmo;

namespace {

// A report with only model, chip and uptime set; 3599 seconds is 59.98 minutes, which the texts
// cut down to "0 ч 59 мин" rather than round up to an hour.
SensorReport bare() {
    SensorReport s;
    s.model = "ThinkPad X1";
    s.chip = "Intel Core i7-1185G7";
    s.uptimeSeconds = 3599;
    return s;
}

// The rows' ids in order, so one compare checks both which rows show and where each stands.
std::vector<std::string> ids(const std::vector<IconRow>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) {
        out.push_back(r.id);
    }
    return out;
}

// One Wi-Fi link whose figures come back in the row: 1.2e9 bits as "1,2 Гбит/с", the byte rates as
// "↓ 2,4 ↑ 0,3 МБ/с", and the -60 and -92 only in the tooltip.
NetworkConnection wifi(bool primary) {
    NetworkConnection c;
    c.bsdName = "wlan0";
    c.name = "Wi-Fi";
    c.kind = NetworkConnection::Kind::wifi;
    c.primary = primary;
    c.linkBitsPerSec = 1.2e9;
    c.inBytesPerSec = 2.4 * 1048576;
    c.outBytesPerSec = 0.3 * 1048576;
    c.wifi = NetworkConnection::WiFi{"Wi-Fi 6", "5", 36, 80, -60, -92};
    return c;
}

} // namespace

// With no temperature, power, battery, connection list or zombies, three rows stay, and a zero
// rate still reads "0,0" with the comma as the decimal mark.
TEST(SystemPage, ABareReportShowsNetworkDiskAndUptimeOnly) {
    auto rows = systemDetailRows(bare(), std::nullopt);
    EXPECT_EQ(ids(rows), (std::vector<std::string>{"network", "disk", "uptime"}));
    EXPECT_EQ(rows[0].symbol, "arrow.up.arrow.down");
    EXPECT_EQ(rows[0].text, "Сеть ↓ 0,0 МБ/с ↑ 0,0 МБ/с");
    EXPECT_EQ(rows[1].text, "Диск: чтение 0,0 МБ/с, запись 0,0 МБ/с");
    EXPECT_EQ(rows[2].symbol, "clock");
    EXPECT_EQ(rows[2].text, "Работает 0 ч 59 мин · ThinkPad X1 · Intel Core i7-1185G7");
}

// The rows come in a fixed order: temperature, power, battery, each connection under its device
// name, disk, zombies, uptime.
TEST(SystemPage, EveryRowInItsOrderWithItsSymbol) {
    SensorReport s = bare();
    s.cpuCelsius = 45.9;
    s.systemWatts = 12.34;
    s.battery = SensorReport::Battery{80, true, true, 95, 412, 91, std::nullopt, 96};
    s.connections = std::vector<NetworkConnection>{wifi(true)};
    s.diskReadBytesPerSec = 52428; // just below 0.05 MiB/s
    // 90061.9 seconds is 25 hours and 61.9 seconds, so it reads "25 ч 1 мин".
    s.uptimeSeconds = 90061.9;
    ZombieReport z{3, {{812, "make", 2}, {9, "bash", 1}}};
    auto rows = systemDetailRows(s, z);
    EXPECT_EQ(ids(rows), (std::vector<std::string>{"temperature", "power", "battery", "wlan0", "disk",
                                                   "zombies", "uptime"}));
    EXPECT_EQ(rows[1].text, "Потребление: 12,3 Вт · от сети 96 Вт");
    EXPECT_EQ(rows[2].symbol, "battery.100.bolt");
    EXPECT_EQ(rows[2].text, "Батарея 80% · заряжается · состояние 91% · циклов: 412") << "no time left on AC";
    EXPECT_EQ(rows[3].symbol, "wifi");
    EXPECT_EQ(rows[3].text, "Wi-Fi · 1,2 Гбит/с · Wi-Fi 6, 5 ГГц, сигнал хороший · ↓ 2,4 ↑ 0,3 МБ/с")
        << "one connection names no main one";
    EXPECT_EQ(rows[3].tooltip, "wlan0 · RSSI -60 dBm, noise -92 dBm");
    EXPECT_EQ(rows[4].text, "Диск: чтение 0,0 МБ/с, запись 0,0 МБ/с");
    EXPECT_EQ(rows[5].symbol, "person.crop.circle.badge.xmark");
    EXPECT_EQ(rows[5].text, "Процессов-зомби: 3 · больше всего у make (2)");
    EXPECT_EQ(rows[6].text, "Работает 25 ч 1 мин · ThinkPad X1 · Intel Core i7-1185G7");
}

// 45.9 reads as 45, and 39.99 as 39: degrees are cut down, not rounded. A missing maximum or GPU
// drops its part, and a missing GPU temperature puts the GPU load after the processor's.
TEST(SystemPage, TemperatureTexts) {
    struct Row {
        std::optional<double> max, gpu;
        std::optional<int64_t> gpuLoad;
        std::string text;
    };
    const Row rows[] = {
        {61.2, 40.0, 12, "Процессор 45 °C (макс. 61 °C) · GPU 40 °C, 12%"},
        {std::nullopt, std::nullopt, 12, "Процессор 45 °C, 12%"},
        {std::nullopt, 39.99, std::nullopt, "Процессор 45 °C · GPU 39 °C"},
        {NAN, std::nullopt, std::nullopt, "Процессор 45 °C (макс. — °C)"},
    };
    for (const auto& r : rows) {
        SensorReport s = bare();
        s.cpuCelsius = 45.9;
        s.cpuMaxCelsius = r.max;
        s.gpuCelsius = r.gpu;
        s.gpuPercent = r.gpuLoad;
        EXPECT_EQ(temperatureText(s), r.text);
    }
    // A GPU temperature alone brings no temperature row.
    SensorReport s = bare();
    s.gpuCelsius = 50;
    EXPECT_EQ(systemDetailRows(s, std::nullopt).front().id, "network");
}

// Power takes its source from the battery's onAC; with no battery it names none, and the adapter's
// watts show only when that last field is set.
TEST(SystemPage, PowerAndBatteryTexts) {
    SensorReport s = bare();
    s.systemWatts = 12.34;
    auto power = [&] { return systemDetailRows(s, std::nullopt).front().text; };
    EXPECT_EQ(power(), "Потребление: 12,3 Вт") << "no battery, no source";
    s.battery =
        SensorReport::Battery{80, true, true, 95, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    EXPECT_EQ(power(), "Потребление: 12,3 Вт · от сети");
    s.battery->onAC = false;
    s.battery->charging = false;
    EXPECT_EQ(power(), "Потребление: 12,3 Вт · от батареи");
    // Off the mains, 95 minutes reads "1 ч 35 мин"; at 80% and not charging the symbol is
    // battery.75, and row 1 because power comes first.
    EXPECT_EQ(batteryText(*s.battery), "Батарея 80% · осталось 1 ч 35 мин");
    EXPECT_EQ(systemDetailRows(s, std::nullopt)[1].symbol, "battery.75");
    // Charging while not on AC still shows the time left.
    s.battery->minutesLeft = 59;
    s.battery->charging = true;
    EXPECT_EQ(batteryText(*s.battery), "Батарея 80% · заряжается · осталось 0 ч 59 мин");
}

// With no connection list the row gives the machine's totals; 300 KiB/s is about 0.29 MiB/s and
// reads "0,3".
TEST(SystemPage, NetworkRowsByConnections) {
    SensorReport s = bare();
    s.networkInBytesPerSec = 1.5 * 1048576;
    s.networkOutBytesPerSec = 300 * 1024;
    EXPECT_EQ(networkRows(s)[0].text, "Сеть ↓ 1,5 МБ/с ↑ 0,3 МБ/с");

    // An empty list, unlike a missing one, gives the single no-connection row.
    s.connections = std::vector<NetworkConnection>{};
    auto none = networkRows(s);
    ASSERT_EQ(none.size(), 1u);
    EXPECT_EQ(none[0].symbol, "network.slash");
    EXPECT_EQ(none[0].text, "Нет сетевого подключения");

    NetworkConnection cable;
    cable.bsdName = "enp3s0";
    cable.name = "Ethernet";
    cable.kind = NetworkConnection::Kind::ethernet;
    s.connections = std::vector<NetworkConnection>{cable, wifi(true)};
    auto two = networkRows(s);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].symbol, "cable.connector");
    EXPECT_EQ(two[0].text, "Ethernet · ↓ 0,0 ↑ 0,0 МБ/с");
    EXPECT_EQ(two[0].tooltip, "enp3s0");
    // With two connections the primary one is marked "основное"; a lone connection is not.
    EXPECT_TRUE(two[1].text.ends_with(" · основное")) << two[1].text;

    const std::pair<NetworkConnection::Kind, const char*> symbols[] = {
        {NetworkConnection::Kind::wifi, "wifi"},
        {NetworkConnection::Kind::ethernet, "cable.connector"},
        {NetworkConnection::Kind::iphone, "iphone"},
        {NetworkConnection::Kind::thunderbolt, "bolt.horizontal"},
        {NetworkConnection::Kind::vpn, "lock.shield"},
        {NetworkConnection::Kind::other, "network"},
    };
    for (auto [kind, symbol] : symbols) {
        EXPECT_EQ(connectionSymbol(kind), symbol);
    }
}

// The row needs a count of one or more; a count with no parents listed leaves the parent part out,
// and here it is row 2, after network and disk.
TEST(SystemPage, ZombieRowNeedsOneAtLeast) {
    auto has = [](const std::optional<ZombieReport>& z) {
        auto rows = systemDetailRows(bare(), z);
        return std::any_of(rows.begin(), rows.end(), [](const IconRow& r) { return r.id == "zombies"; });
    };
    EXPECT_FALSE(has(std::nullopt));
    EXPECT_FALSE(has(ZombieReport{0, {}}));
    EXPECT_TRUE(has(ZombieReport{3, {}}));
    EXPECT_EQ(zombieParentText(ZombieReport{3, {}}), "");
    auto rows = systemDetailRows(bare(), ZombieReport{3, {}});
    EXPECT_EQ(rows[2].text, "Процессов-зомби: 3");
}

// Infinite or NaN values show a dash in their own row, and a huge disk rate still keeps its row,
// so one bad figure never drops the others.
TEST(SystemPage, ValuesBeyondReasonKeepTheOtherRows) {
    SensorReport s = bare();
    s.cpuCelsius = INFINITY;
    s.uptimeSeconds = NAN;
    s.diskReadBytesPerSec = 1e300;
    auto rows = systemDetailRows(s, std::nullopt);
    EXPECT_EQ(ids(rows), (std::vector<std::string>{"temperature", "network", "disk", "uptime"}));
    EXPECT_EQ(rows[0].text, "Процессор — °C");
    EXPECT_EQ(rows[3].text, "Работает — ч — мин · ThinkPad X1 · Intel Core i7-1185G7");
}
