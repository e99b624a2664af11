// Every way the fan helper can fail reaches the panel in the interface's language: what failed
// first, the words of pkexec, the socket or the helper only as a detail after it.

#include "FakeFanHelper.hpp"
#include "FakeScheduler.hpp"
#include "Tovik_Welmo/fan/model/FanController.hpp"
#include "Tovik_Welmo/fan/model/FanFailureTexts.hpp"
#include "Tovik_Welmo/fan/model/FanRowsTexts.hpp"
#include "platform/fake/FakeDaemonService.hpp"
#include "platform/fake/FakeSleepWake.hpp"

#include <functional>
#include <gtest/gtest.h>

using namespace welmo;
using namespace welmo::testing_fan;
using namespace std::chrono_literals;
using platform::DaemonStatus;

namespace {

// A single fan handed to apply() in the preset and fan-refusal cases below.
const std::vector<FanInfo> kFan = {{0, 1500, 1200, 6000, std::nullopt, false}};

// Each case builds a fresh Rig, so no registration error, connection error or queued work from one
// row reaches the next.
struct Rig {
    FakeScheduler main;
    std::shared_ptr<platform::fake::FakeDaemonService> service =
        std::make_shared<platform::fake::FakeDaemonService>();
    FakeFanHelper helper;
    std::unique_ptr<FanController> controller;

    // The status is put on the fake before start() builds the controller, so every case fixes it
    // ahead of any controller call.
    explicit Rig(DaemonStatus status) { service->current = status; }
    // Started as the guide renderer starts it: a failing helper is shown, not reinstalled.
    FanController& start() {
        // Each call builds a new controller and drops any earlier one. The rig owns it, so shown()
        // can read it through r.controller after start() has returned.
        controller = std::make_unique<FanController>(
            FanController::Environment{&main,
                                       service,
                                       helper.connector(),
                                       std::make_shared<platform::fake::FakeSleepWake>(),
                                       {"tovik-welmo", "--render", "/tmp/out"},
                                       {}});
        return *controller;
    }
};

// What the panel shows of the controller: its message, else the reason it is unavailable.
std::string shown(const FanController& c) {
    // A message wins over the helper's reason, so a failure that sets both shows only the message.
    if (c.message()) {
        return *c.message();
    }
    return c.helper().reason;
}

} // namespace

// Each row pairs a DaemonStatus with a lambda that provokes one failure and returns what the panel
// would show. The expected texts put the Russian sentence first and the raw words of pkexec, the
// socket or the helper in parentheses after it.
TEST(FanFailures, EachReachesThePanelSaidForTheOwner) {
    const struct {
        const char* name;
        DaemonStatus status;
        std::function<std::string(Rig&)> fail;
        const char* expected;
    } cases[] = {
        {"pkexec fails", DaemonStatus::notRegistered,
         [](Rig& r) {
             // The fake's registration fails with this text, which comes back unchanged inside the
             // parentheses of the expected line.
             r.service->registerError = platform::DaemonError{"pkexec ended with status 127"};
             r.start().registerDaemon();
             return shown(*r.controller);
         },
         "Не удалось установить помощника вентиляторов (pkexec ended with status 127)"},
        {"pkexec cannot run", DaemonStatus::notRegistered,
         [](Rig& r) {
             // Unlike the row above, the raw text here gains a translated cause between the
             // sentence and the parentheses.
             r.service->registerError =
                 platform::DaemonError{"cannot run /usr/bin/pkexec: No such file or directory"};
             r.start().registerDaemon();
             return shown(*r.controller);
         },
         "Не удалось установить помощника вентиляторов: Такого файла или папки уже нет (cannot run "
         "/usr/bin/pkexec: No such file or directory)"},
        {"the administrator says no", DaemonStatus::notRegistered,
         [](Rig& r) {
             // With the second field set, the expected text carries no raw words at all, unlike
             // the two pkexec rows above.
             r.service->registerError =
                 platform::DaemonError{"The administrator's authorization was dismissed.", true};
             r.start().registerDaemon();
             return shown(*r.controller);
         },
         "Помощник вентиляторов не установлен: администратор не дал разрешения"},
        {"the socket refuses a preset", DaemonStatus::enabled,
         [](Rig& r) {
             // The refusal is only read after runReady() lets the work queued on the main
             // scheduler run.
             r.helper.connectionError = "connect: Connection refused";
             r.start().apply(FanPreset::boost, kFan);
             r.main.runReady();
             return shown(*r.controller);
         },
         "Нет связи с помощником вентиляторов: Соединение отклонено (connect: Connection refused)"},
        {"the helper refuses a fan", DaemonStatus::enabled,
         [](Rig& r) {
             // The first runReady() lets the start-up work finish while the fake still accepts fan
             // calls, so only the apply() below meets the refusal.
             r.start();
             r.main.runReady();
             r.helper.setFanOk = false;
             r.helper.setFanMessage = "fan 0: Permission denied";
             r.controller->apply(FanPreset::max, kFan);
             r.main.runReady();
             return shown(*r.controller);
         },
         "Помощник вентиляторов не изменил скорость вентилятора: Нет прав на это действие (fan 0: "
         "Permission denied)"},
        {"the helper answers a ping with an error", DaemonStatus::enabled,
         [](Rig& r) {
             // Both ping rows move the fake clock 3 s after start so the status call happens. The
             // "error: " prefix is dropped from the shown text and the rest goes in parentheses.
             r.helper.statusReply = "error: no fan it can set";
             r.start();
             r.main.advance(3s);
             return shown(*r.controller);
         },
         "Помощник вентиляторов сообщил об ошибке (no fan it can set)"},
        {"the ping cannot reach the helper", DaemonStatus::enabled,
         [](Rig& r) {
             r.helper.connectionError = "socket closed";
             r.start();
             r.main.advance(3s);
             return shown(*r.controller);
         },
         "Нет связи с помощником вентиляторов (socket closed)"},
    };
    // A fresh rig for each row, and the row's name is printed with any mismatch.
    for (const auto& c : cases) {
        Rig rig(c.status);
        EXPECT_EQ(c.fail(rig), c.expected) << c.name;
    }
}

// fanStatusReplyText turns an "error:" reply into the Russian sentence with the remainder in
// parentheses. An empty remainder gives the sentence alone, and any other reply passes through
// unchanged.
TEST(FanFailures, TheDebugPingSaysTheHelpersErrorAndLeavesItsStatusAlone) {
    EXPECT_EQ(fanStatusReplyText("error: SMC not open"),
              "Помощник вентиляторов сообщил об ошибке (SMC not open)");
    EXPECT_EQ(fanStatusReplyText("error:"), "Помощник вентиляторов сообщил об ошибке");
    EXPECT_EQ(fanStatusReplyText("fan helper 2.0: 2 fans"), "fan helper 2.0: 2 fans");
    // pingErrorText adds the translated cause of a known reason and keeps the raw text in
    // parentheses.
    EXPECT_EQ(pingErrorText("Connection refused"),
              "Нет связи с помощником вентиляторов: Соединение отклонено (Connection refused)");
}
