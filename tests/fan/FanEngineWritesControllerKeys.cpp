// The engine against a controller in memory: which keys it writes, what it answers, and how long it
// would have slept.

#include "core/fan/FanEngine.hpp"
#include "platform/fake/FakeSMCClient.hpp"

#include <algorithm>
#include <gtest/gtest.h>

using namespace welmo;
using platform::fake::FakeSMCClient;

namespace {

// Range written into the fan's Mn and Mx keys by the rig.
struct Fan {
    double min, max;
};

// Mode writes are refused while "Ftst" reads 0 when `locked`, as on machines whose thermal daemon
// holds the fans until control is unlocked.
class Controller final : public platform::SMCClient {
  public:
    // Holds every key; Controller only adds the lock rule on writes.
    FakeSMCClient keys;
    // Off by default, so mode writes pass unless a test sets it.
    bool locked = false;

    uint32_t keyCount() override { return keys.keyCount(); }
    std::optional<uint32_t> keyAtIndex(uint32_t i) override { return keys.keyAtIndex(i); }
    std::optional<platform::SMCKeyInfo> keyInfo(uint32_t key) override { return keys.keyInfo(key); }
    std::optional<std::vector<uint8_t>> readBytes(uint32_t key, uint32_t size) override {
        return keys.readBytes(key, size);
    }
    bool writeBytes(uint32_t key, std::span<const uint8_t> bytes) override {
        std::string name = FakeSMCClient::text(key);
        auto test = keys.bytes("Ftst");
        // Refused only for four-letter names ending in uppercase Md, while Ftst is missing or
        // reads 0. With locked set, F0Md fails until the engine writes Ftst=1, and a lowercase
        // F0md is never blocked.
        if (locked && name.size() == 4 && name.substr(2) == "Md" && (!test || (*test)[0] == 0)) {
            return false;
        }
        return keys.writeBytes(key, bytes);
    }
};

struct Rig {
    std::shared_ptr<Controller> controller = std::make_shared<Controller>();
    double slept = 0;
    std::vector<std::string> log;
    std::unique_ptr<FanEngine> engine;

    // Each fan gets an actual speed of 1500, its min and max, target 0 and mode 0, all under F<i>.
    // FNum holds the fan count, and Ftst exists only when given.
    explicit Rig(std::vector<Fan> fans, std::optional<uint8_t> ftst = std::nullopt) {
        auto& k = controller->keys;
        k.set("FNum", "ui8 ", {uint8_t(fans.size())});
        for (size_t i = 0; i < fans.size(); ++i) {
            std::string p = "F" + std::to_string(i);
            k.setFloat(p + "Ac", 1500);
            k.setFloat(p + "Mn", float(fans[i].min));
            k.setFloat(p + "Mx", float(fans[i].max));
            k.setFloat(p + "Tg", 0);
            k.set(p + "Md", "ui8 ", {0});
        }
        if (ftst) {
            k.set("Ftst", "ui8 ", {*ftst});
        }
        // Sleeping is replaced by summing the seconds, so tests check the total wait in slept
        // without waiting.
        engine = std::make_unique<FanEngine>(std::make_shared<SMC>(controller),
                                             [this](FanEngine::Seconds s) { slept += s.count(); });
        engine->log = [this](const std::string& line) { log.push_back(line); };
    }

    // Reads through a fresh SMC over the same controller, so it sees the bytes as they are now.
    double value(const std::string& key) const { return *SMC(controller).readDouble(key); }
    std::vector<std::string> written() const {
        std::vector<std::string> names;
        for (const auto& [key, bytes] : controller->keys.writes) {
            names.push_back(key);
        }
        return names;
    }
    bool wrote(const std::string& key) const {
        auto w = written();
        return std::find(w.begin(), w.end(), key) != w.end();
    }
};

} // namespace

// Each row uses a fresh one-fan rig. Asking 100 of a fan with range 0 to 5000 gives 0.3 × 5000 =
// 1500.
TEST(FanEngineManual, TargetIsHeldInsideTheFansRange) {
    struct Row {
        Fan fan;
        double asked;
        double target;
        std::string message;
    };
    const Row rows[] = {
        {{1200, 6000}, 9000, 6000, "fan 0: 6000 rpm"},
        {{1200, 6000}, 500, 1200, "fan 0: 1200 rpm"},
        {{1200, 6000}, 4080.7, 4080.7, "fan 0: 4080 rpm"}, // whole numbers, cut off
        {{0, 5000}, 100, 1500, "fan 0: 1500 rpm"},         // without a minimum, never below 30 % of the top
        {{0, 5000}, 2500, 2500, "fan 0: 2500 rpm"},
        {{0, 5000}, 9000, 5000, "fan 0: 5000 rpm"}, // a missing minimum does not lift the maximum
        {{2000, 2000}, 9000, 2000, "fan 0: 2000 rpm"},
    };
    for (const auto& r : rows) {
        Rig rig({r.fan});
        auto result = rig.engine->setManual(0, r.asked);
        EXPECT_EQ(result, (FanEngine::Result{true, r.message})) << r.asked;
        EXPECT_NEAR(rig.value("F0Tg"), r.target, 0.01) << r.asked;
        // Every accepted setting also switches the mode key to 1.
        EXPECT_EQ(rig.value("F0Md"), 1);
    }
}

TEST(FanEngineManual, RefusesWhatItCannotSetAndWritesNothing) {
    struct Row {
        std::vector<Fan> fans;
        int64_t fan;
        double rpm;
        std::string message;
    };
    const Row rows[] = {
        {{{1200, 6000}}, 3, 3000, "no fan 3"},
        {{{1200, 6000}}, -1, 3000, "no fan -1"},
        {{{0, 0}}, 0, 3000, "no speed range for fan 0"}, // nothing to hold a speed inside
        // A stopped fan is never asked for, whatever the fan's minimum.
        {{{0, 5000}}, 0, 0, "speed for fan 0 must be above 0 rpm"},
        {{{0, 5000}}, 0, -10, "speed for fan 0 must be above 0 rpm"},
        {{{1200, 6000}}, 0, 0, "speed for fan 0 must be above 0 rpm"},
    };
    for (const auto& r : rows) {
        Rig rig(r.fans);
        EXPECT_EQ(rig.engine->setManual(r.fan, r.rpm), (FanEngine::Result{false, r.message}));
        // A refusal must come before any key is written.
        EXPECT_TRUE(rig.written().empty()) << r.message;
    }
}

TEST(FanEngineManual, ModeThatSticksAtOnceNeverTouchesFtst) {
    Rig rig({{1200, 6000}}, 0);
    // Ftst reads 0 but nothing is locked, so the first mode write sticks.
    ASSERT_TRUE(rig.engine->setManual(0, 3000).ok);
    EXPECT_FALSE(rig.wrote("Ftst"));
    EXPECT_FALSE(rig.engine->unlockedByUs());
    EXPECT_EQ(rig.slept, 0);
    EXPECT_EQ(rig.log, (std::vector<std::string>{"fan 0 manual 3000 rpm (asked 3000)"}));
}

TEST(FanEngineManual, WithoutFtstARefusedModeFailsAfterThreeTries) {
    Rig rig({{1200, 6000}});
    rig.controller->keys.refuseWrites("F0Md");
    EXPECT_EQ(rig.engine->setManual(0, 3000), (FanEngine::Result{false, "manual mode refused for fan 0"}));
    // Three mode tries 0.05 s apart: 3 × 0.05 = 0.15 s, and then no target write.
    EXPECT_NEAR(rig.slept, 0.15, 1e-9);
    EXPECT_FALSE(rig.wrote("F0Tg"));
}

TEST(FanEngineManual, UnlocksFtstWaitsForTheThermalDaemonAndCountsTheUnlockAsItsOwn) {
    Rig rig({{1200, 6000}}, 0);
    rig.controller->locked = true;
    ASSERT_EQ(rig.engine->setManual(0, 3000), (FanEngine::Result{true, "fan 0: 3000 rpm"}));
    EXPECT_EQ(rig.value("Ftst"), 1);
    EXPECT_TRUE(rig.engine->unlockedByUs());
    // Three refused mode tries take 0.15 s, writing Ftst=1 succeeds, a 3 s wait follows, and then
    // the mode sticks.
    EXPECT_NEAR(rig.slept, 3 * 0.05 + 3.0, 1e-9);
    EXPECT_EQ(rig.log, (std::vector<std::string>{"Ftst=1, waiting for thermalmonitord to yield",
                                                 "fan 0 manual 3000 rpm (asked 3000)"}));
}

TEST(FanEngineManual, FtstThatWillNotUnlockFailsAfterAHundredWrites) {
    Rig rig({{1200, 6000}}, 0);
    rig.controller->locked = true;
    rig.controller->keys.refuseWrites("Ftst");
    EXPECT_EQ(rig.engine->setManual(0, 3000), (FanEngine::Result{false, "Ftst unlock failed"}));
    // 0.15 s of mode tries plus 100 refused Ftst writes at 0.05 s each, 5.15 s in all.
    EXPECT_NEAR(rig.slept, 3 * 0.05 + 100 * 0.05, 1e-9);
    EXPECT_FALSE(rig.engine->unlockedByUs());
}

TEST(FanEngineManual, FtstAlreadyUnlockedIsNotCountedAsOurs) {
    Rig rig({{1200, 6000}}, 1);
    rig.controller->keys.refuseWrites("F0Md");
    // The mode stays refused: a hundred more tries, 0.1 s apart, without the 3 s wait.
    EXPECT_EQ(rig.engine->setManual(0, 3000), (FanEngine::Result{false, "manual mode refused for fan 0"}));
    // 3 × 0.05 + 100 × 0.1 = 10.15 s; unlockedByUs stays false since the engine wrote no Ftst.
    EXPECT_NEAR(rig.slept, 3 * 0.05 + 100 * 0.1, 1e-9);
    EXPECT_FALSE(rig.engine->unlockedByUs());
    EXPECT_FALSE(rig.wrote("Ftst"));
}

TEST(FanEngineManual, TargetThatReadsBackCloseEnoughCountsAsSet) {
    struct Row {
        float readBack;
        bool ok;
    };
    // F0Tg writes are refused, so only the preset read-back counts: 30 off from 3000 passes, while
    // 50 off and 0 fail.
    for (auto [readBack, ok] : {Row{3030, true}, Row{2970, true}, Row{3050, false}, Row{0, false}}) {
        Rig rig({{1200, 6000}});
        rig.controller->keys.setFloat("F0Tg", readBack);
        rig.controller->keys.refuseWrites("F0Tg");
        auto result = rig.engine->setManual(0, 3000);
        EXPECT_EQ(result.ok, ok) << readBack;
        if (!ok) {
            EXPECT_EQ(result.message, "target write failed for fan 0");
        }
        // Ten 0.05 s waits in every row, pass or fail.
        EXPECT_NEAR(rig.slept, 10 * 0.05, 1e-9);
    }
}

TEST(FanEngineManual, ModeKeyIsTheLowerCaseOneWhenItReads) {
    Rig rig({{1200, 6000}});
    EXPECT_EQ(rig.engine->modeKey(0), "F0Md");
    rig.controller->keys.set("F0md", "ui8 ", {0});
    // Once F0md exists it is preferred, and setManual writes it while F0Md stays 0.
    EXPECT_EQ(rig.engine->modeKey(0), "F0md");
    ASSERT_TRUE(rig.engine->setManual(0, 3000).ok);
    EXPECT_EQ(rig.value("F0md"), 1);
    EXPECT_EQ(rig.value("F0Md"), 0);
}

// Both fans are put in manual under a lock, so the engine's Ftst=1 unlock is its own.
TEST(FanEngineAuto, FtstIsHandedBackWhenTheLastManualFanGoesAuto) {
    Rig rig({{1200, 6000}, {1000, 5000}}, 0);
    rig.controller->locked = true;
    ASSERT_TRUE(rig.engine->setManual(0, 3000).ok);
    ASSERT_TRUE(rig.engine->setManual(1, 3000).ok);

    EXPECT_EQ(rig.engine->setAuto(0), (FanEngine::Result{true, "fan 0: auto"}));
    EXPECT_EQ(rig.value("F0Md"), 0);
    // With fan 1 still manual, Ftst stays 1 and still counts as the engine's unlock.
    EXPECT_EQ(rig.value("Ftst"), 1);
    EXPECT_TRUE(rig.engine->unlockedByUs());

    EXPECT_EQ(rig.engine->setAuto(1), (FanEngine::Result{true, "fan 1: auto"}));
    EXPECT_EQ(rig.value("Ftst"), 0);
    EXPECT_FALSE(rig.engine->unlockedByUs());
    EXPECT_EQ(rig.log.back(), "fan 1 auto: true");
    // Ftst=0 is logged just before the last fan's auto result.
    EXPECT_EQ(rig.log[rig.log.size() - 2], "Ftst=0");
}

TEST(FanEngineAuto, ARefusedModeIsReportedAfterTenTries) {
    Rig rig({{1200, 6000}});
    ASSERT_TRUE(rig.engine->setManual(0, 3000).ok);
    rig.controller->keys.refuseWrites("F0Md");
    EXPECT_EQ(rig.engine->setAuto(0), (FanEngine::Result{false, "auto mode refused for fan 0"}));
    // setManual slept nothing since its mode stuck at once, so all 0.5 s is the ten auto tries.
    EXPECT_NEAR(rig.slept, 10 * 0.05, 1e-9);
    EXPECT_EQ(rig.log.back(), "fan 0 auto: false");
}

TEST(FanEngineRestore, EveryManualFanGoesAutoAndFtstIsForcedBack) {
    // No manual fan: still true, and an "Ftst" someone else left at 1 is written back to 0.
    Rig idle({{1200, 6000}}, 1);
    EXPECT_TRUE(idle.engine->restoreAuto());
    EXPECT_EQ(idle.value("Ftst"), 0);
    EXPECT_EQ(idle.written(), (std::vector<std::string>{"Ftst"}));

    Rig busy({{1200, 6000}, {1000, 5000}}, 0);
    ASSERT_TRUE(busy.engine->setManual(1, 3000).ok);
    // Ftst is raised behind the engine's back, so it is not the engine's unlock, yet restoreAuto
    // still writes 0.
    busy.controller->keys.set("Ftst", "ui8 ", {1});
    EXPECT_TRUE(busy.engine->restoreAuto());
    EXPECT_EQ(busy.value("F1Md"), 0);
    EXPECT_EQ(busy.value("Ftst"), 0);

    // A fan that refuses to go back makes the whole restore false, after the others went back.
    Rig stuck({{1200, 6000}, {1000, 5000}}, 0);
    ASSERT_TRUE(stuck.engine->setManual(0, 3000).ok);
    ASSERT_TRUE(stuck.engine->setManual(1, 3000).ok);
    stuck.controller->keys.refuseWrites("F0Md");
    EXPECT_FALSE(stuck.engine->restoreAuto());
    EXPECT_EQ(stuck.value("F1Md"), 0);
}

TEST(FanEngineRestore, RelockWithoutForceLeavesAnUnlockThatIsNotOurs) {
    Rig rig({{1200, 6000}}, 1);
    // Without force, an Ftst of 1 that the engine did not write is left alone.
    rig.engine->relock(false);
    EXPECT_EQ(rig.value("Ftst"), 1);
    rig.engine->relock(true);
    EXPECT_EQ(rig.value("Ftst"), 0);
    // Only the forced relock logs, once.
    EXPECT_EQ(rig.log, (std::vector<std::string>{"Ftst=0"}));
}
