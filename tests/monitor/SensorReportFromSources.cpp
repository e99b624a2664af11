/*
 * Drives Sensors::read and its helpers against fake platform sources to check how a sensor report
 * is assembled. It covers machine texts and uptime, controller temperature keys against HID
 * readings, fans and system power, battery rules, graphics load, and disk and network rates from
 * two counter readings. The fixture installs each fake through a ScopedOverride member for the
 * test's lifetime, and the controller slot holds nullptr until useController installs the fake SMC
 * client. The fakes are held by shared pointer, so a value a test sets after installation is seen
 * by the next read.
 */
#include "core/common/Json.hpp"
#include "core/monitor/Sensors.hpp"
#include "platform/fake/FakeHIDSensors.hpp"
#include "platform/fake/FakeIOStats.hpp"
#include "platform/fake/FakeMachineInfo.hpp"
#include "platform/fake/FakeNetwork.hpp"
#include "platform/fake/FakePower.hpp"
#include "platform/fake/FakeSMCClient.hpp"

#include <chrono>
#include <gtest/gtest.h>

using namespace welmo;

using namespace platform;

namespace {

// Every source faked; the controller is absent unless a test gives one. The sensors keep their
// controller state for the client installed, so each test's client is opened afresh.
struct SensorsTest : ::testing::Test {
    // Shared pointers let a test change a fake's readings after the same object has been placed in
    // its slot.
    std::shared_ptr<fake::FakeSMCClient> smc = std::make_shared<fake::FakeSMCClient>();
    std::shared_ptr<fake::FakeHIDSensors> hid = std::make_shared<fake::FakeHIDSensors>();
    std::shared_ptr<fake::FakePower> power = std::make_shared<fake::FakePower>();
    std::shared_ptr<fake::FakeIOStats> io = std::make_shared<fake::FakeIOStats>();
    std::shared_ptr<fake::FakeMachineInfo> machine = std::make_shared<fake::FakeMachineInfo>();
    std::shared_ptr<fake::FakeNetwork> net = std::make_shared<fake::FakeNetwork>();

    // A nullptr controller makes every test run without controller keys unless it calls
    // useController.
    ScopedOverride<SMCClient> noController{smcClientSlot(), nullptr};
    ScopedOverride<HIDSensors> hidInstalled{hidSensorsSlot(), hid};
    ScopedOverride<Power> powerInstalled{powerSlot(), power};
    ScopedOverride<IOStats> ioInstalled{ioStatsSlot(), io};
    ScopedOverride<MachineInfo> machineInstalled{machineInfoSlot(), machine};
    ScopedOverride<Network> netInstalled{networkSlot(), net};
    // Kept optional so it can be emplaced later, after noController. Being constructed later, it
    // is the override in force.
    std::optional<ScopedOverride<SMCClient>> controller;

    void useController() {
        // The key count and fan count are seeded before installation, so a client opened now sees
        // zero keys and zero fans.
        smc->set("#KEY", "ui32", {0, 0, 0, 0});
        smc->set("FNum", "ui8 ", {0});
        controller.emplace(smcClientSlot(), smc);
    }
    // Keeps "#KEY" equal to the number of keys, as a controller does.
    void addKey(const std::string& key, float celsius) {
        // Only the last of the four count bytes is filled, from a count cut to uint8_t.
        smc->setFloat(key, celsius);
        smc->set("#KEY", "ui32", {0, 0, 0, uint8_t(smc->keyCount())});
    }
    // There are no previous counters and the current ones are empty, so every rate in this report
    // comes out as zero.
    SensorReport once() { return Sensors::read(std::nullopt, SensorCounters{}); }
};

// Reports 87 of 100, charging and on AC, the figures BatteryRules expects.
PowerSource internalBattery() {
    PowerSource s;
    s.type = "InternalBattery";
    s.currentCapacity = 87;
    s.maxCapacity = 100;
    s.isCharging = true;
    s.powerSourceState = "AC Power";
    return s;
}

} // namespace

TEST_F(SensorsTest, WithoutAnySourceTheReportStillComes) {
    auto r = once();
    // With no model text, the model falls back to "Mac". The chip stays empty, and the OS text
    // comes from the fake.
    EXPECT_EQ(r.model, "Mac");
    EXPECT_EQ(r.chip, "");
    EXPECT_EQ(r.osVersion, "Test OS 1.0");
    EXPECT_TRUE(r.fans.empty());
    EXPECT_FALSE(r.hasFans);
    EXPECT_FALSE(r.systemWatts);
    EXPECT_FALSE(r.cpuCelsius);
    EXPECT_FALSE(r.socMaxCelsius);
    EXPECT_FALSE(r.battery);
    EXPECT_FALSE(r.gpuPercent);
    ASSERT_TRUE(r.connections);
    EXPECT_TRUE(r.connections->empty());
    EXPECT_EQ(r.networkInBytesPerSec, 0);
    EXPECT_EQ(r.diskReadBytesPerSec, 0);
    auto text = welmo::json::encode(r);
    ASSERT_TRUE(text);
    // Fans and connections are written as empty lists rather than omitted.
    EXPECT_NE(text->find(R"("fans":[],"hasFans":false)"), std::string::npos);
    EXPECT_NE(text->find(R"("connections":[])"), std::string::npos);
}

TEST_F(SensorsTest, MachineTextsAndUptime) {
    machine->modelText = "ThinkPad T14";
    machine->brand = "AMD Ryzen 7";
    machine->uptime = 1234.5;
    auto r = once();
    EXPECT_EQ(r.model, "ThinkPad T14");
    EXPECT_EQ(r.chip, "AMD Ryzen 7");
    EXPECT_EQ(r.uptimeSeconds, 1234.5); // no boot time: the uptime clock

    auto now = std::chrono::system_clock::now().time_since_epoch();
    machine->boot = std::chrono::duration_cast<std::chrono::seconds>(now).count() - 600;
    // With a boot time 600 s ago, uptime is counted from it, allowing 2 s of slack for the clock.
    EXPECT_NEAR(Sensors::uptime(), 600, 2);
    machine->modelText = "";
    EXPECT_EQ(once().model, "Mac");
}

TEST_F(SensorsTest, ControllerTemperaturesAveragedAndBounded) {
    useController();
    addKey("Tp01", 40);
    addKey("Tp02", 42);
    addKey("Tp03", 47.5);
    // The bounds are exclusive: 5 and 130 are dropped, while 5.1 and 129.9 below are kept.
    addKey("Tp04", 5);   // not above 5
    addKey("Tp05", 130); // not below 130
    addKey("Tg01", 129.9f);
    addKey("Tg02", 5.1f);
    addKey("Ts01", 90); // neither processor nor graphics
    smc->set("Tp06", "sp78", {0x50, 0x00});
    smc->set("#KEY", "ui32", {0, 0, 0, uint8_t(smc->keyCount())});
    hid->readings = {{"PMU tdie1", 99}, {"GPU MTR", 99}};

    auto r = once();
    // The mean of 40, 42 and 47.5 is 129.5 / 3 = 43.1666…, rounded to one decimal.
    EXPECT_EQ(r.cpuCelsius, 43.2); // mean 43.1666…
    EXPECT_EQ(r.cpuMaxCelsius, 47.5);
    EXPECT_EQ(r.gpuCelsius, 67.5);  // (129.9 + 5.1) / 2
    EXPECT_EQ(r.socMaxCelsius, 99); // always from the sensors

    // The key list is made once: a key that appears later is not read.
    addKey("Tp07", 100);
    // Had Tp07 been read, the mean of the four processor keys would have been 229.5 / 4, about
    // 57.4.
    EXPECT_EQ(once().cpuCelsius, 43.2);
}

TEST_F(SensorsTest, SensorsStandInWhenTheControllerHasNoTemperatures) {
    hid->readings = {{"PMU tdie1", 44.9},
                     {"PMU TP1s ACC", 51.3},
                     {"GPU MTR Temp Sensor1", 48},
                     {"gas gauge battery", 70},
                     {"Battery Pack", 65},
                     {"NAND CH0 temp", 30.0},
                     {"NAND CH0 temp", 30.15},
                     {"zero", 0},
                     {"cold", -4},
                     {"hot", 150}};
    auto r = once();
    // This comes out as 51.3, the higher of the two processor readings, not their mean of 48.1.
    EXPECT_EQ(r.cpuCelsius, 51.3);
    EXPECT_FALSE(r.cpuMaxCelsius);
    EXPECT_EQ(r.gpuCelsius, 48);
    EXPECT_EQ(r.socMaxCelsius, 51.3); // neither battery sensor counts
    std::vector<std::string> names;
    for (const auto& t : r.temperatures) {
        names.push_back(t.name);
        if (t.name == "NAND CH0 temp") {
            // Two readings under one name become a single entry holding their mean, rounded to one
            // decimal.
            EXPECT_EQ(t.celsius, 30.1); // mean 30.075
        }
    }
    // The names come out sorted. The readings at 0, -4 and 150 do not appear, so out-of-range
    // values are dropped.
    EXPECT_EQ(names, (std::vector<std::string>{"Battery Pack", "GPU MTR Temp Sensor1", "NAND CH0 temp",
                                               "PMU TP1s ACC", "PMU tdie1", "gas gauge battery"}));

    hid->readings = {{"Tdie", 60}}; // "tdie" is matched with its case
    EXPECT_FALSE(once().cpuCelsius);
}

TEST_F(SensorsTest, FansAndSystemPower) {
    useController();
    smc->set("FNum", "ui8 ", {2});
    smc->setFloat("F0Ac", 1800);
    smc->setFloat("F1Ac", 2400);
    smc->setFloat("PSTR", 12.5);
    auto r = once();
    // The fan count comes from FNum, which is raised to 2 here.
    EXPECT_EQ(r.fans.size(), 2u);
    EXPECT_TRUE(r.hasFans);
    EXPECT_EQ(r.systemWatts, 12.5);
    for (float watts : {0.0f, 1000.0f, -3.0f}) {
        smc->setFloat("PSTR", watts);
        // Zero, negative and 1000 W readings are all dropped rather than reported.
        EXPECT_FALSE(once().systemWatts) << watts;
    }
}

TEST_F(SensorsTest, BatteryRules) {
    EXPECT_FALSE(Sensors::battery());
    power->sources = std::vector<PowerSource>{};
    // An empty source list gives no battery, the same as having no list at all.
    EXPECT_FALSE(Sensors::battery());

    auto ups = internalBattery();
    ups.type = "UPS";
    power->sources = std::vector<PowerSource>{ups, internalBattery()};
    auto b = Sensors::battery();
    ASSERT_TRUE(b);
    // The UPS source is skipped and the internal battery is used, even though the UPS comes first.
    EXPECT_EQ(b->percent, 87);
    EXPECT_TRUE(b->charging);
    EXPECT_TRUE(b->onAC);
    EXPECT_FALSE(b->minutesLeft);
    EXPECT_FALSE(b->cycleCount); // no smart battery

    auto s = internalBattery();
    s.maxCapacity = 0;
    s.timeToEmpty = 0;
    s.isCharging.reset();
    s.powerSourceState = "Battery Power";
    power->sources = std::vector<PowerSource>{s};
    b = Sensors::battery();
    // With a maximum capacity of 0, the current capacity is taken as the percentage itself.
    EXPECT_EQ(b->percent, 87);
    // A timeToEmpty of 0 gives no minutesLeft; -1 below is treated the same way.
    EXPECT_FALSE(b->minutesLeft);
    EXPECT_FALSE(b->charging);
    // An unset charging flag counts as not charging, and "Battery Power" as not on AC.
    EXPECT_FALSE(b->onAC);
    s.maxCapacity = 4000;
    s.currentCapacity = 3999;
    s.timeToEmpty = -1;
    power->sources = std::vector<PowerSource>{s};
    // 3999 / 4000 = 99.975 becomes 99, so the percentage is cut, not rounded.
    EXPECT_EQ(Sensors::battery()->percent, 99);
    EXPECT_FALSE(Sensors::battery()->minutesLeft);
    s.timeToEmpty = 95;
    power->sources = std::vector<PowerSource>{s};
    EXPECT_EQ(Sensors::battery()->minutesLeft, 95);

    SmartBattery smart;
    smart.cycleCount = 412;
    smart.nominalChargeCapacity = 5200;
    smart.designCapacity = 4382;
    smart.temperatureHundredths = 3012;
    smart.adapterWatts = 0;
    power->battery = smart;
    b = Sensors::battery();
    EXPECT_EQ(b->cycleCount, 412);
    // 5200 / 4382 is about 118.7, and health is capped at 100.
    EXPECT_EQ(b->healthPercent, 100); // not 119
    // 3012 hundredths of a degree is 30.12 °C.
    EXPECT_EQ(b->celsius, 30.12);
    // An adapter reading of 0 W gives no adapter figure.
    EXPECT_FALSE(b->adapterWatts);

    smart.nominalChargeCapacity.reset();
    smart.rawMaxCapacity = 4053; // 92.49…
    smart.adapterWatts = 96;
    power->battery = smart;
    b = Sensors::battery();
    // Without a nominal capacity, the raw maximum is used: 4053 / 4382 is about 92.49, cut to 92.
    EXPECT_EQ(b->healthPercent, 92);
    EXPECT_EQ(b->adapterWatts, 96);
    smart.designCapacity = 0;
    power->battery = smart;
    // A design capacity of 0 gives no health figure.
    EXPECT_FALSE(Sensors::battery()->healthPercent);
}

TEST_F(SensorsTest, GraphicsLoadIsTheBusiestDevice) {
    EXPECT_FALSE(Sensors::gpuPercent());
    io->gpus = std::vector<int64_t>{};
    EXPECT_FALSE(Sensors::gpuPercent());
    io->gpus = std::vector<int64_t>{12, 73, 5};
    // The busiest device wins: the maximum of 12, 73 and 5.
    EXPECT_EQ(Sensors::gpuPercent(), 73);
    io->gpus = std::vector<int64_t>{-3};
    // A negative load is raised to 0.
    EXPECT_EQ(Sensors::gpuPercent(), 0);
}

TEST_F(SensorsTest, DiskAndNetworkRatesFromTwoReadings) {
    io->disk = DiskBytes{1000, 5000};
    net->link("en0", 100, 200);
    net->ipv4("en0");
    net->primary = "en0";
    // Only en0 has link counters and an address, and it is marked primary, so it becomes the one
    // connection.
    auto first = Sensors::counters();
    EXPECT_EQ(first.diskRead, 1000u);
    EXPECT_EQ(first.interfaces.at("en0"), (std::pair<uint64_t, uint64_t>{100, 200}));

    SensorCounters later = first;
    later.time = first.time + 0.0005; // divides by 0.001
    later.diskRead = 1001;
    later.diskWrite = 4000; // a disk went away: that direction reads 0
    later.interfaces["en0"] = {101, 202};
    auto r = Sensors::read(first, later);
    // One byte over an interval floored at 0.001 s gives 1000 bytes per second.
    EXPECT_DOUBLE_EQ(r.diskReadBytesPerSec, 1000);
    EXPECT_EQ(r.diskWriteBytesPerSec, 0);
    EXPECT_DOUBLE_EQ(r.networkInBytesPerSec, 1000);
    // Two bytes out over the same 0.001 s give 2000 bytes per second.
    EXPECT_DOUBLE_EQ(r.networkOutBytesPerSec, 2000);
    ASSERT_EQ(r.connections->size(), 1u);
    EXPECT_TRUE(r.primaryConnection()->primary);
    EXPECT_DOUBLE_EQ(r.primaryConnection()->inBytesPerSec, 1000);

    io->disk.reset();
    // With no disk figures, the counters read as a pair of zeros.
    EXPECT_EQ(Sensors::diskCounters(), (std::pair<uint64_t, uint64_t>{0, 0}));
}
