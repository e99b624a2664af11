// The application's fan controller against a helper in memory, a service-management double and a
// clock the test moves.

#include "FakeFanHelper.hpp"
#include "FakeScheduler.hpp"
#include "Tovik_Welmo/fan/model/FanController.hpp"
#include "platform/fake/FakeDaemonService.hpp"
#include "platform/fake/FakeSleepWake.hpp"

#include <gtest/gtest.h>

using namespace welmo;
using namespace welmo::testing_fan;
using namespace std::chrono_literals;
using platform::DaemonStatus;
using platform::fake::FakeDaemonService;
using platform::fake::FakeSleepWake;
using Case = FanController::HelperState::Case;

namespace {

// Fan 0 and fan 1. The tests below expect boost to ask 4080 and 3400 rpm of them, and max to ask
// 6000 of fan 0.
const std::vector<FanInfo> kTwoFans = {{0, 1500, 1200, 6000, std::nullopt, false},
                                       {1, 1400, 1000, 5000, std::nullopt, false}};

struct Rig {
    FakeScheduler main;
    std::shared_ptr<FakeDaemonService> service = std::make_shared<FakeDaemonService>();
    FakeFanHelper helper;
    std::shared_ptr<FakeSleepWake> wake = std::make_shared<FakeSleepWake>();
    // Declared last so it is destroyed first, while the scheduler, helper and wake double it was
    // given still exist.
    std::unique_ptr<FanController> controller;

    std::vector<std::string> arguments;
    std::function<void(std::function<void()>)> background; // none: registering runs in place

    // The controller is made at once unless the test first sets up the helper and calls start().
    explicit Rig(DaemonStatus status, bool startNow = true, std::vector<std::string> args = {"tovik-welmo"})
        : arguments(std::move(args)) {
        // Set before start() so the controller sees this status as it is built.
        service->current = status;
        if (startNow) {
            start();
        }
    }
    // Hands over arguments and background as they are at this moment. That is why tests that
    // change them pass startNow false and set them first.
    void start() {
        controller = std::make_unique<FanController>(
            FanController::Environment{&main, service, helper.connector(), wake, arguments, background});
    }
    FanController& c() { return *controller; }
    // Counts every recorded call, including ones that failed on the connection.
    size_t count(const std::string& method) const { return helper.callsOf(method).size(); }
};

// A background that keeps the work until the test runs it, as a thread would run it later.
std::function<void(std::function<void()>)> keptIn(std::vector<std::function<void()>>& kept) {
    // kept is captured by reference and must outlive every controller given this function.
    return [&kept](std::function<void()> work) { kept.push_back(std::move(work)); };
}

} // namespace

namespace welmo {
// Lets googletest print a HelperState in failure messages, found by argument-dependent lookup in
// namespace welmo; the case shows as its number.
void PrintTo(const FanController::HelperState& s, std::ostream* out) {
    *out << "case " << int(s.kind) << " \"" << s.reason << "\"";
}
} // namespace welmo

// Counts are read straight after construction with no advance, so an enabled helper's single ping
// has to be sent while the controller is built.
TEST(FanControllerStart, StateFollowsTheServiceAndOnlyAReadyHelperIsPinged) {
    struct Row {
        DaemonStatus status;
        FanController::HelperState state;
        size_t pings;
    };
    const Row rows[] = {
        {DaemonStatus::notRegistered, {Case::notInstalled, {}}, 0},
        {DaemonStatus::notFound, {Case::notInstalled, {}}, 0},
        {DaemonStatus::requiresApproval, {Case::needsApproval, {}}, 0},
        {DaemonStatus::enabled, {Case::ready, {}}, 1},
        {DaemonStatus::noServiceManager,
         FanController::HelperState::unavailable("Управление вентиляторами недоступно: нет systemd"), 0},
        {DaemonStatus::noAuthorization,
         FanController::HelperState::unavailable("Управление вентиляторами недоступно: нет pkexec"), 0},
    };
    for (const auto& r : rows) {
        Rig rig(r.status);
        // Streaming the status as a number names the failing row.
        EXPECT_EQ(rig.c().helper(), r.state) << int(r.status);
        EXPECT_EQ(rig.count("status"), r.pings) << int(r.status);
        EXPECT_EQ(rig.c().preset(), FanPreset::automatic);
        EXPECT_FALSE(rig.c().message());
    }
}

// Beyond the preset itself, nothing may reach the helper: no connection is opened, no heartbeat
// starts, and sixty seconds later there is still no call.
TEST(FanControllerApply, WithoutAReadyHelperThePresetIsOnlyPublished) {
    Rig rig(DaemonStatus::notRegistered);
    int published = 0;
    rig.c().observe([&] { ++published; });
    rig.c().apply(FanPreset::boost, kTwoFans);
    EXPECT_EQ(rig.c().preset(), FanPreset::boost);
    EXPECT_GE(published, 1);
    EXPECT_TRUE(rig.helper.calls.empty());
    EXPECT_EQ(rig.helper.opened, 0);
    EXPECT_FALSE(rig.c().heartbeatRunning());
    rig.main.advance(60s);
    EXPECT_TRUE(rig.helper.calls.empty());
}

TEST(FanControllerApply, BoostSendsEachFanItsTargetThenBeatsEveryTenSecondsUntilAuto) {
    Rig rig(DaemonStatus::enabled);
    // Lets the startup work run, then clears calls so only what apply sends is compared.
    rig.main.advance(1s);
    rig.helper.calls.clear();

    rig.c().apply(FanPreset::boost, kTwoFans);
    EXPECT_EQ(rig.helper.calls,
              (std::vector<HelperCall>{{"setFan", 0, "manual", 4080}, {"setFan", 1, "manual", 3400}}));
    EXPECT_TRUE(rig.c().heartbeatRunning());
    // Heartbeats come every 10 s from apply: none at 9 s, the first at 10 s, three by 30 s.
    rig.main.advance(9s);
    EXPECT_EQ(rig.count("heartbeat"), 0u);
    rig.main.advance(1s);
    EXPECT_EQ(rig.count("heartbeat"), 1u);
    rig.main.advance(20s);
    EXPECT_EQ(rig.count("heartbeat"), 3u);

    rig.helper.calls.clear();
    // Automatic sends auto with rpm 0 to each fan and stops the beat, so no heartbeat follows in
    // the next minute.
    rig.c().apply(FanPreset::automatic, kTwoFans);
    EXPECT_EQ(rig.helper.calls,
              (std::vector<HelperCall>{{"setFan", 0, "auto", 0}, {"setFan", 1, "auto", 0}}));
    EXPECT_FALSE(rig.c().heartbeatRunning());
    rig.main.advance(60s);
    EXPECT_EQ(rig.count("heartbeat"), 0u);
    EXPECT_EQ(rig.c().preset(), FanPreset::automatic);
}

TEST(FanControllerApply, TheHelpersAnswerSetsOrClearsTheMessage) {
    Rig rig(DaemonStatus::enabled);
    rig.helper.setFanOk = false;
    rig.helper.setFanMessage = "manual mode refused for fan 0";
    rig.c().apply(FanPreset::max, {kTwoFans[0]});
    EXPECT_FALSE(rig.c().message()); // replies reach the controller on the main queue
    rig.main.runReady();
    EXPECT_EQ(rig.c().message(),
              "Помощник вентиляторов не изменил скорость вентилятора (manual mode refused for fan 0)");
    // Max asks fan 0 for 6000 rpm.
    EXPECT_EQ(rig.helper.callsOf("setFan").back(), (HelperCall{"setFan", 0, "manual", 6000}));

    // A successful reply clears the earlier message once it reaches the main queue.
    rig.helper.setFanOk = true;
    rig.c().apply(FanPreset::max, {kTwoFans[0]});
    rig.main.runReady();
    EXPECT_FALSE(rig.c().message());

    // With connectionError set, each setFan fails through the error callback, and the message
    // carries the helper's text in parentheses.
    rig.helper.connectionError = "the fan helper is not running";
    rig.c().apply(FanPreset::boost, kTwoFans);
    rig.main.runReady();
    EXPECT_EQ(rig.c().message(), "Нет связи с помощником вентиляторов (the fan helper is not running)");
}

TEST(FanControllerApply, AnEmptyFanListSendsNoSettingButStillBeats) {
    Rig rig(DaemonStatus::enabled);
    rig.helper.calls.clear();
    // An empty list sends no setFan, yet the 10 s heartbeat still starts.
    rig.c().apply(FanPreset::boost, {});
    EXPECT_TRUE(rig.helper.callsOf("setFan").empty());
    rig.main.advance(10s);
    EXPECT_EQ(rig.count("heartbeat"), 1u);
}

TEST(FanControllerPing, AHelperThatAnswersWithAnErrorIsRepairedOnceThenShownUnavailable) {
    Rig rig(DaemonStatus::enabled, false);
    rig.helper.statusReply = "error: SMC not open";
    rig.start();
    // The error reply is handled on the main queue: the connection is dropped once, but the state
    // stays ready.
    rig.main.runReady();
    EXPECT_EQ(rig.c().helper().kind, Case::ready);
    EXPECT_EQ(rig.helper.invalidated, 1); // the first failure drops the connection
    EXPECT_EQ(rig.count("status"), 1u);

    // The second ping 2 s later fails too: one reinstall, whose first ping fails at once.
    rig.main.advance(2s);
    // Three status calls by then: the startup ping, the failing 2 s ping, and the ping after one
    // unregister and one register.
    EXPECT_TRUE(rig.c().autoReinstalled());
    EXPECT_EQ(rig.service->unregistrations, 1);
    EXPECT_EQ(rig.service->registrations, 1);
    EXPECT_EQ(rig.count("status"), 3u);
    EXPECT_EQ(rig.c().helper().kind, Case::ready);
    rig.main.advance(2s); // its second ping gives up
    EXPECT_EQ(rig.count("status"), 4u);
    EXPECT_EQ(rig.c().helper(), FanController::HelperState::unavailable(
                                    "Помощник вентиляторов сообщил об ошибке (SMC not open)"));

    // After giving up, no more pings and no second reinstall happen within a minute.
    rig.main.advance(60s);
    EXPECT_EQ(rig.count("status"), 4u);
    EXPECT_EQ(rig.service->unregistrations, 1);
}

TEST(FanControllerPing, AHelperThatNeverAnswersEndsUnavailable) {
    Rig rig(DaemonStatus::enabled, false);
    rig.helper.statusReply = std::nullopt;
    rig.start();
    // A ping with no answer times out at 5 s, not at 4.9 s.
    rig.main.advance(4900ms);
    EXPECT_EQ(rig.helper.invalidated, 0);
    rig.main.advance(100ms);
    EXPECT_EQ(rig.helper.invalidated, 1);
    rig.main.advance(7s); // second ping at 7 s fails at 12 s: reinstall
    EXPECT_EQ(rig.service->unregistrations, 1);
    // By 24 s in all: ping 3 at 12 s times out at 17 s, ping 4 at 19 s times out at 24 s, and the
    // helper is shown as not answering.
    rig.main.advance(12s); // two more pings, 5 s each and 2 s apart
    EXPECT_EQ(rig.count("status"), 4u);
    EXPECT_EQ(rig.c().helper(), FanController::HelperState::unavailable("Помощник вентиляторов не отвечает"));
}

TEST(FanControllerPing, ALateReplyIsStillHandled) {
    // A late error counts as one more failure.
    Rig failing(DaemonStatus::enabled, false);
    failing.helper.statusReply = std::nullopt;
    failing.start();
    failing.main.advance(5s);
    ASSERT_EQ(failing.helper.invalidated, 1);
    failing.main.advance(2s);
    ASSERT_EQ(failing.count("status"), 2u);
    // Calls the parked reply of the first ping after its timeout has already been counted.
    failing.helper.waitingStatus.front()("error: late"); // the first ping's reply, now
    failing.main.runReady();
    // The late error drops the connection a second time.
    EXPECT_EQ(failing.helper.invalidated, 2);

    // A late ordinary reply changes nothing.
    Rig alive(DaemonStatus::enabled, false);
    alive.helper.statusReply = std::nullopt;
    alive.start();
    alive.main.advance(6s);
    // Delivered after the 5 s timeout already dropped the connection; the state stays ready and no
    // extra invalidation follows.
    alive.helper.waitingStatus.front()("fan helper 2.0: no fans");
    alive.main.runReady();
    EXPECT_EQ(alive.c().helper().kind, Case::ready);
    EXPECT_EQ(alive.helper.invalidated, 1);
}

TEST(FanControllerPing, UnderTheRendererThereIsNoAutomaticReinstall) {
    // The --render argument turns off the automatic reinstall.
    Rig rig(DaemonStatus::enabled, false, {"tovik-welmo", "--render", "/tmp/out"});
    rig.helper.statusReply = "error: broken";
    rig.start();
    // Pings at 0 s and 2 s both fail, so by 3 s the helper is unavailable without any
    // unregistering.
    rig.main.advance(3s);
    EXPECT_EQ(rig.c().helper(),
              FanController::HelperState::unavailable("Помощник вентиляторов сообщил об ошибке (broken)"));
    EXPECT_EQ(rig.service->unregistrations, 0);
}

TEST(FanControllerReinstall, AHelperThatStaysUnregisteredIsRegisteredTenTimesASecondApart) {
    Rig rig(DaemonStatus::notRegistered);
    int completions = 0;
    // Keeps unregistering pending until the test finishes it, so registering cannot start early.
    rig.service->finishUnregisterAtOnce = false;
    rig.c().reinstall([&] { ++completions; });
    EXPECT_EQ(rig.service->registrations, 0);
    rig.service->finishUnregister(); // finishes on another thread; the rest goes through the main queue
    EXPECT_EQ(rig.service->registrations, 0);
    // Registrations start only once the main queue runs: one right away, then one each second,
    // nine by 8 s and ten by 9 s.
    rig.main.runReady();
    EXPECT_EQ(rig.service->registrations, 1);
    rig.main.advance(8s);
    EXPECT_EQ(rig.service->registrations, 9);
    EXPECT_EQ(completions, 0);
    rig.main.advance(1s);
    EXPECT_EQ(rig.service->registrations, 10);
    // The completion runs once, after the tenth registration, with no ping since the helper never
    // became registered.
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(rig.count("status"), 0u);
    rig.main.advance(30s);
    EXPECT_EQ(rig.service->registrations, 10);
    EXPECT_EQ(completions, 1);
}

TEST(FanControllerReinstall, ARegisteredHelperIsPingedAndApprovalOpenedWhenNeeded) {
    struct Row {
        DaemonStatus after;
        size_t pings;
        int approvals;
    };
    for (auto r : {Row{DaemonStatus::enabled, 1, 0}, Row{DaemonStatus::requiresApproval, 0, 1}}) {
        Rig rig(DaemonStatus::notRegistered);
        // Checks that a reinstall clears an earlier message.
        rig.c().setMessage("old trouble");
        // Enabled after registering leads to one ping; requiresApproval leads to opening the
        // approval once and no ping.
        rig.service->afterRegister = r.after;
        int completions = 0;
        rig.c().reinstall([&] { ++completions; });
        rig.main.runReady();
        EXPECT_EQ(rig.service->registrations, 1);
        EXPECT_EQ(rig.count("status"), r.pings);
        EXPECT_EQ(rig.service->approvalsOpened, r.approvals);
        EXPECT_FALSE(rig.c().message());
        EXPECT_EQ(completions, 1);
    }
}

TEST(FanControllerReinstall, AnAuthorizationTheOwnerRefusedIsNotAskedForAgain) {
    Rig rig(DaemonStatus::notRegistered);
    // With the error's second field true, the controller is expected to try once and complete,
    // with no retry in the next 20 s.
    rig.service->registerError =
        platform::DaemonError{"The administrator's authorization was dismissed.", true};
    int completions = 0;
    rig.c().reinstall([&] { ++completions; });
    rig.main.advance(20s);
    EXPECT_EQ(rig.service->registrations, 1);
    EXPECT_EQ(completions, 1);
}

TEST(FanControllerRegister, FailureLandsInTheMessageAndApprovalOpensTheSettings) {
    Rig failing(DaemonStatus::notRegistered);
    failing.service->registerError = platform::DaemonError{"pkexec ended with status 1"};
    // Checked with no runReady: with no background, the outcome is already in place when
    // registerDaemon returns.
    failing.c().registerDaemon();
    EXPECT_EQ(failing.c().message(),
              "Не удалось установить помощника вентиляторов (pkexec ended with status 1)");
    EXPECT_EQ(failing.c().helper().kind, Case::notInstalled);

    Rig approving(DaemonStatus::notRegistered);
    // requiresApproval after registering opens the approval once and moves the state to
    // needsApproval.
    approving.service->afterRegister = DaemonStatus::requiresApproval;
    approving.c().registerDaemon();
    EXPECT_EQ(approving.c().helper().kind, Case::needsApproval);
    EXPECT_EQ(approving.service->approvalsOpened, 1);
    EXPECT_FALSE(approving.c().message());
}

TEST(FanControllerRegister, TheOutcomeComesBackToTheMainQueueFromTheBackground) {
    std::vector<std::function<void()>> background;
    Rig rig(DaemonStatus::notRegistered, false);
    rig.background = keptIn(background);
    rig.service->afterRegister = DaemonStatus::requiresApproval;
    rig.start();
    int completions = 0;
    rig.c().registerDaemon([&] { ++completions; });
    EXPECT_TRUE(rig.c().registering());
    rig.c().registerDaemon(); // a second click while the owner answers asks nothing more
    // Only the first registerDaemon queued background work.
    ASSERT_EQ(background.size(), 1u);
    EXPECT_EQ(rig.service->registrations, 0) << "nothing ran on the caller's thread";

    background[0]();
    EXPECT_EQ(rig.service->registrations, 1);
    EXPECT_EQ(rig.c().helper().kind, Case::notInstalled) << "the outcome waits for the main queue";
    EXPECT_TRUE(rig.c().registering());
    rig.main.runReady();
    EXPECT_FALSE(rig.c().registering());
    EXPECT_EQ(rig.c().helper().kind, Case::needsApproval);
    EXPECT_EQ(rig.service->approvalsOpened, 1);
    EXPECT_EQ(completions, 1);

    // A failure lands in the message the same way; a controller gone meanwhile hears nothing.
    background.clear();
    Rig failing(DaemonStatus::notRegistered, false);
    // Reuses the same keeper, so its work lands in the same vector, which is cleared before each
    // rig.
    failing.background = rig.background;
    failing.service->registerError = platform::DaemonError{"pkexec ended with status 1"};
    failing.start();
    failing.c().registerDaemon();
    background[0]();
    failing.main.runReady();
    EXPECT_EQ(failing.c().message(),
              "Не удалось установить помощника вентиляторов (pkexec ended with status 1)");
    EXPECT_FALSE(failing.c().registering());

    background.clear();
    Rig gone(DaemonStatus::notRegistered, false);
    gone.background = rig.background;
    gone.start();
    gone.c().registerDaemon([&] { ++completions; });
    // The controller is destroyed before its background work runs; completions staying at 1 shows
    // its completion is never called.
    gone.controller.reset();
    background[0]();
    gone.main.runReady();
    EXPECT_EQ(completions, 1);
}

TEST(FanControllerReinstall, RegistersInTheBackgroundAndWaitsUntilItEnds) {
    std::vector<std::function<void()>> background;
    Rig rig(DaemonStatus::notRegistered, false);
    rig.background = keptIn(background);
    rig.service->afterRegister = DaemonStatus::enabled;
    rig.start();
    int completions = 0;
    rig.c().reinstall([&] { ++completions; });
    EXPECT_TRUE(rig.c().registering());
    // The first runReady handles the finished unregister, which queues the registration as
    // background work.
    rig.main.runReady(); // unregistered: registering comes next
    ASSERT_EQ(background.size(), 1u);
    EXPECT_TRUE(rig.c().registering());
    background[0]();
    rig.main.runReady();
    EXPECT_FALSE(rig.c().registering());
    EXPECT_EQ(rig.c().helper().kind, Case::ready);
    EXPECT_EQ(rig.count("status"), 1u) << "pinged once registered";
    EXPECT_EQ(completions, 1);
}

TEST(FanControllerWake, BoostIsSentAgainForTheLatestFans) {
    Rig rig(DaemonStatus::enabled);
    rig.c().apply(FanPreset::boost, kTwoFans);
    // lastFans is replaced directly so the wake resend can be told apart from the fans passed to
    // apply.
    rig.c().lastFans = {kTwoFans[1]};
    rig.helper.calls.clear();
    // A wake while boost is active resends only fan 1's manual 3400 rpm.
    rig.wake->wake();
    EXPECT_EQ(rig.helper.callsOf("setFan"), (std::vector<HelperCall>{{"setFan", 1, "manual", 3400}}));

    rig.c().apply(FanPreset::automatic, kTwoFans);
    rig.helper.calls.clear();
    rig.wake->wake();
    EXPECT_TRUE(rig.helper.calls.empty());

    rig.controller.reset();
    // Destroying the controller removes its wake observer.
    EXPECT_EQ(rig.wake->observers(), 0u);
}

TEST(FanControllerQuit, FansAreHandedBackOnlyWhenAPresetIsActive) {
    Rig idle(DaemonStatus::enabled);
    // With the preset still automatic, quitting sends no resetAll.
    idle.c().restoreAutoOnQuit();
    EXPECT_EQ(idle.count("resetAll"), 0u);

    Rig boosted(DaemonStatus::enabled);
    boosted.c().apply(FanPreset::boost, kTwoFans);
    auto start = std::chrono::steady_clock::now();
    boosted.c().restoreAutoOnQuit();
    EXPECT_EQ(boosted.count("resetAll"), 1u);
    // Measured on the real clock: an answered resetAll returns before quitWait.
    EXPECT_LT(std::chrono::steady_clock::now() - start, FanController::quitWait);

    Rig notReady(DaemonStatus::requiresApproval);
    notReady.c().apply(FanPreset::max, kTwoFans);
    // A preset set while approval is pending sends nothing on quit, not even resetAll.
    notReady.c().restoreAutoOnQuit();
    EXPECT_TRUE(notReady.helper.calls.empty());
}

TEST(FanControllerQuit, ASilentHelperIsWaitedForAtMostTheQuitWait) {
    Rig rig(DaemonStatus::enabled);
    rig.c().apply(FanPreset::boost, kTwoFans);
    rig.helper.answerReset = false;
    auto start = std::chrono::steady_clock::now();
    rig.c().restoreAutoOnQuit();
    // resetAll never answers, so restoreAutoOnQuit blocks for at least quitWait of real time.
    EXPECT_GE(std::chrono::steady_clock::now() - start, FanController::quitWait);
    EXPECT_EQ(rig.count("resetAll"), 1u);
}

TEST(FanControllerConnection, AnOldConnectionsEndDoesNotDropItsSuccessor) {
    Rig rig(DaemonStatus::enabled);
    rig.main.runReady();
    ASSERT_EQ(rig.helper.opened, 1);
    rig.service->finishUnregisterAtOnce = false;
    rig.c().reinstall(); // drops the first connection; its end reaches the main queue later
    ASSERT_EQ(rig.helper.invalidated, 1);
    rig.c().apply(FanPreset::boost, kTwoFans); // opens the second before that
    ASSERT_EQ(rig.helper.opened, 2);
    rig.main.advance(30s);
    EXPECT_EQ(rig.helper.opened, 2); // the heartbeats still go through the second
    // Three beats in 30 s through the second connection show that the first connection's late end
    // did not drop it.
    EXPECT_EQ(rig.count("heartbeat"), 3u);
}
