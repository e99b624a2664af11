// The helper's side of each call, on a controller in memory and a clock the test moves: what it
// refuses before the engine sees it, and when it hands the fans back to automatic control.

#include "platform/fake/FakeSMCClient.hpp"
#include "tools/fan-helper/FanHelperService.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace welmo;
using namespace welmo::fanhelper;
using platform::fake::FakeSMCClient;

namespace {

// The fans held beyond the keys: a hand-back refused `refusals` times, then done.
struct Held : HeldFans {
    // canWrite answers writable(), held answers anyHeld(), refusals is how many hand-backs are
    // still refused, and tries counts handBack() calls.
    bool canWrite = true;
    bool held = false;
    int refusals = 0;
    int tries = 0;
    bool writable() const override { return canWrite; }
    bool anyHeld() const override { return held; }
    bool handBack() override {
        ++tries;
        // Post-decrement trace with refusals 2: the first call sees 2 and the second sees 1, so
        // both leave held true and return false. The third sees 0, clears held and returns true.
        // Afterwards refusals is negative, so any further call succeeds.
        held = refusals-- > 0;
        return !held;
    }
};

// Fake SMC keys, a clock value the service reads through a lambda, and the lines it logs.
struct Rig {
    std::shared_ptr<FakeSMCClient> keys = std::make_shared<FakeSMCClient>();
    FanHelperService::Clock::time_point now{};
    std::vector<std::string> log;
    FanHelperService service;

    // keys and now are declared above service, so they exist before the service's initializer uses
    // them. Putting service first would hand makeEngine an unconstructed pointer.
    explicit Rig(std::shared_ptr<HeldFans> held = nullptr)
        : service(
              makeEngine(keys), "2.0", [this] { return now; }, std::move(held)) {
        // Lines logged from here on are collected in log, which the heartbeat and retry tests
        // read.
        service.log = [this](const std::string& line) { log.push_back(line); };
    }

    static std::shared_ptr<FanEngine> makeEngine(const std::shared_ptr<FakeSMCClient>& k) {
        // Two fans, 0 and 1, each reporting 1500 current, 1200 minimum, 6000 maximum and mode byte
        // 0, which manual() reads as not manual. Type names are padded to four characters.
        k->set("FNum", "ui8 ", {2});
        for (std::string p : {"F0", "F1"}) {
            k->setFloat(p + "Ac", 1500);
            k->setFloat(p + "Mn", 1200);
            k->setFloat(p + "Mx", 6000);
            k->setFloat(p + "Tg", 0);
            k->set(p + "Md", "ui8 ", {0});
        }
        return std::make_shared<FanEngine>(std::make_shared<SMC>(k), [](FanEngine::Seconds) {});
    }

    // Moving the clock alone does nothing: checkHeartbeat() is where the timeout and the
    // one-second retries are evaluated.
    void pass(std::chrono::seconds s) {
        now += s;
        service.checkHeartbeat();
    }
    // Dereferences the mode key's bytes, so it relies on makeEngine having created F0Md and F1Md.
    bool manual(int fan) const { return keys->bytes("F" + std::to_string(fan) + "Md")->at(0) == 1; }
};

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

} // namespace

// Every row must come back as a refusal with its exact message, write no key and start no watch.
TEST(FanHelperService, RefusedCallsLeaveTheControllerUntouched) {
    struct Row {
        int64_t fan;
        std::string mode;
        double rpm;
        std::string message;
    };
    const Row rows[] = {
        {0, "manual", kNaN, "speed must be a finite number"},
        {0, "manual", kInf, "speed must be a finite number"},
        {0, "manual", -kInf, "speed must be a finite number"},
        // Finite, yet past any integer the engine and its log would turn it into.
        {0, "manual", 1e308, "speed must be below 1000000 rpm"},
        {0, "manual", -1e308, "speed must be below 1000000 rpm"},
        {0, "manual", 1e6, "speed must be below 1000000 rpm"},
        {7, "manual", 3000, "no fan 7"},
        {-1, "auto", 0, "no fan -1"},
        {0, "Manual", 3000, "mode must be auto or manual"},
        {0, "", 0, "mode must be auto or manual"},
        {0, "boost", 0, "mode must be auto or manual"},
    };
    for (const auto& r : rows) {
        Rig rig;
        EXPECT_EQ(rig.service.setFan(1, r.fan, r.mode, r.rpm), (FanEngine::Result{false, r.message}))
            << r.mode << " " << r.rpm;
        EXPECT_TRUE(rig.keys->writes.empty()) << r.message;
        EXPECT_FALSE(rig.service.watching());
    }
}

// Trace: the set starts the window at 0 s, and the fan is still manual at 29 s. A beat at 29 s
// restarts it, so at 58 s only 29 s have passed. At 59 s the gap reaches 30 s and the fans go
// back.
TEST(FanHelperService, HeartbeatsThatStopForThirtySecondsHandTheFansBack) {
    Rig rig;
    ASSERT_TRUE(rig.service.setFan(1, 0, "manual", 4080).ok);
    rig.pass(std::chrono::seconds(29));
    ASSERT_TRUE(rig.manual(0));
    rig.service.heartbeat();
    rig.pass(std::chrono::seconds(29));
    EXPECT_TRUE(rig.manual(0)); // 58 s after the set, 29 s after the beat
    rig.pass(std::chrono::seconds(1));
    EXPECT_FALSE(rig.manual(0));
    EXPECT_FALSE(rig.service.watching());
    EXPECT_EQ(rig.log.front(), "no heartbeat for 30 s: every fan back to automatic control");
}

// Only the connection that put a fan in manual hands it back on closing. Connection 2 asked only
// for auto and 3 asked nothing, so closing them leaves fan 0 manual.
TEST(FanHelperService, AConnectionThatHeldManualControlHandsTheFansBackWhenItDrops) {
    Rig rig;
    ASSERT_TRUE(rig.service.setFan(1, 0, "manual", 4080).ok);
    ASSERT_TRUE(rig.service.setFan(2, 1, "auto", 0).ok);
    rig.service.clientClosed(2); // only asked for auto
    rig.service.clientClosed(3); // never asked anything
    EXPECT_TRUE(rig.manual(0));
    rig.service.clientClosed(1);
    EXPECT_FALSE(rig.manual(0));
    EXPECT_FALSE(rig.service.watching());
}

// Watching lasts while any fan set by the helper is manual. Once both are auto, neither a long
// silence nor closing client 1 writes any key.
TEST(FanHelperService, AutoOnTheLastManualFanStopsWatching) {
    Rig rig;
    ASSERT_TRUE(rig.service.setFan(1, 0, "manual", 4080).ok);
    ASSERT_TRUE(rig.service.setFan(1, 1, "manual", 4080).ok);
    ASSERT_TRUE(rig.service.setFan(1, 0, "auto", 0).ok);
    EXPECT_TRUE(rig.service.watching());
    ASSERT_TRUE(rig.service.setFan(1, 1, "auto", 0).ok);
    EXPECT_FALSE(rig.service.watching());
    size_t writes = rig.keys->writes.size();
    rig.pass(std::chrono::seconds(60));
    rig.service.clientClosed(1);
    EXPECT_EQ(rig.keys->writes.size(), writes);
}

// F1Md is 1 without the helper having set it, so shutdown writes nothing. In the second rig it
// restores the fan the helper did set.
TEST(FanHelperService, StoppingHandsBackOnlyWhatTheHelperTook) {
    Rig untouched;
    untouched.keys->set("F1Md", "ui8 ", {1}); // set manual by someone else
    untouched.service.shutdown();
    EXPECT_TRUE(untouched.keys->writes.empty());

    Rig holding;
    ASSERT_TRUE(holding.service.setFan(1, 1, "manual", 3000).ok);
    holding.service.shutdown();
    EXPECT_FALSE(holding.manual(1));
}

// resetAll() returns true once fan 0 is back. The second call returns false because the mode key
// of a fan marked manual refuses writes, even though no client set anything since the first reset.
TEST(FanHelperService, ResetAllAnswersTheRestoreAndStopsWatching) {
    Rig rig;
    ASSERT_TRUE(rig.service.setFan(1, 0, "manual", 4080).ok);
    EXPECT_TRUE(rig.service.resetAll());
    EXPECT_FALSE(rig.manual(0));
    EXPECT_FALSE(rig.service.watching());
    rig.keys->set("F0Md", "ui8 ", {1});
    rig.keys->refuseWrites("F0Md");
    EXPECT_FALSE(rig.service.resetAll());
}

// Each fan shows its mode, current rpm and range in parentheses. A target appears only for a
// manual fan, and fans are joined by "; ".
TEST(FanHelperService, StatusListsEachFan) {
    Rig rig;
    ASSERT_TRUE(rig.service.setFan(1, 1, "manual", 4080).ok);
    EXPECT_EQ(
        rig.service.status(),
        "fan helper 2.0: fan 0 auto 1500 rpm (1200-6000); fan 1 manual 1500 rpm, target 4080 (1200-6000)");
    // A helper that can set no fan answers as broken, so the application never counts on it.
    FanHelperService none(nullptr, "2.0");
    EXPECT_EQ(none.status(), "error: fan helper 2.0 finds no fan it can set");
    EXPECT_EQ(none.setFan(1, 0, "manual", 3000), (FanEngine::Result{false, "no fan 0"}));
    auto unwritable = std::make_shared<Held>();
    unwritable->canWrite = false;
    // An engine is present here, but held fans that cannot be written still make status report the
    // error line.
    Rig readOnly(unwritable);
    EXPECT_EQ(readOnly.service.status(), "error: fan helper 2.0 finds no fan it can set");
}

// held and refusals are set after the set succeeds, so the hand-back on closing is refused once.
// Each one-second pass retries, the third try succeeds, and a further pass does not try again.
TEST(FanHelperService, AFanThatDoesNotGoBackIsTriedAgainEverySecondUntilItDoes) {
    auto held = std::make_shared<Held>();
    Rig rig(held);
    ASSERT_TRUE(rig.service.setFan(1, 0, "manual", 4080).ok);
    held->held = true;
    held->refusals = 2;
    rig.service.clientClosed(1);
    EXPECT_EQ(held->tries, 1);
    rig.pass(std::chrono::seconds(1));
    EXPECT_EQ(held->tries, 2);
    rig.pass(std::chrono::seconds(1));
    EXPECT_EQ(held->tries, 3);
    EXPECT_FALSE(held->held);
    rig.pass(std::chrono::seconds(1));
    EXPECT_EQ(held->tries, 3) << "tried again after it went back";
    EXPECT_EQ(rig.log.back(), "every fan is back under its own control");
}

// start() tries once to return what an earlier helper left, and that try is refused. While client
// 1 holds fan 0 the one-second retry is skipped. Closing the client makes the retry that finally
// succeeds.
TEST(FanHelperService, WhatAnEarlierHelperLeftGoesBackAtTheStartAndNotWhileAClientHoldsAFan) {
    auto held = std::make_shared<Held>();
    held->held = true;
    held->refusals = 1;
    Rig rig(held);
    rig.service.start();
    EXPECT_EQ(held->tries, 1);
    // A client takes a fan before the retry: nothing is handed back under its feet.
    ASSERT_TRUE(rig.service.setFan(1, 0, "manual", 4080).ok);
    rig.pass(std::chrono::seconds(1));
    EXPECT_EQ(held->tries, 1);
    rig.service.heartbeat();
    rig.service.clientClosed(1);
    EXPECT_EQ(held->tries, 2);
    EXPECT_FALSE(held->held);
}
