// The helper line that "--fan-helper-register" and "--fan-helper-reinstall" print.

#include "FakeFanHelper.hpp"
#include "FakeScheduler.hpp"
#include "Tovik_Welmo/fan/model/FanHelperSwitches.hpp"
#include "platform/fake/FakeDaemonService.hpp"

#include <gtest/gtest.h>

using namespace welmo;
using namespace welmo::testing_fan;
using platform::DaemonStatus;
using platform::fake::FakeDaemonService;

namespace {

struct Rig {
    FakeScheduler main;
    std::shared_ptr<FakeDaemonService> service = std::make_shared<FakeDaemonService>();
    FakeFanHelper helper;

    // No sleep/wake object is given, and the argument vector names the register switch.
    FanController::Environment environment() {
        return {&main, service, helper.connector(), nullptr, {"tovik-welmo", "--fan-helper-register"}};
    }
};

} // namespace

// Each row gives the status before and after registration, an optional error, the expected line
// and how often approval is opened. The line is "helper: ", the state name, a space, then any
// message. The exit code is 0 and registration is attempted once in every row.
TEST(FanHelperLine, NamesTheStateAndTheMessage) {
    struct Row {
        DaemonStatus before, after;
        std::optional<platform::DaemonError> error;
        std::string line;
        int approvals;
    };
    const Row rows[] = {
        {DaemonStatus::enabled, DaemonStatus::enabled, std::nullopt, "helper: ready ", 0},
        {DaemonStatus::notRegistered, DaemonStatus::requiresApproval, std::nullopt, "helper: needsApproval ",
         1},
        {DaemonStatus::notRegistered, DaemonStatus::notRegistered,
         platform::DaemonError{"The administrator's authorization was dismissed.", true},
         "helper: notInstalled Помощник вентиляторов не установлен: администратор не дал разрешения", 0},
        {DaemonStatus::noServiceManager, DaemonStatus::noServiceManager,
         platform::DaemonError{"cannot run pkexec"},
         "helper: unavailable(\"Управление вентиляторами недоступно: нет systemd\") Не удалось установить "
         "помощника вентиляторов (cannot run pkexec)",
         0},
    };
    for (const auto& r : rows) {
        Rig rig;
        rig.service->current = r.before;
        rig.service->afterRegister = r.after;
        rig.service->registerError = r.error;
        auto outcome = fanHelperRegister(rig.environment());
        EXPECT_EQ(outcome.exitCode, 0);
        EXPECT_EQ(outcome.line, r.line);
        EXPECT_EQ(rig.service->registrations, 1);
        EXPECT_EQ(rig.service->approvalsOpened, r.approvals);
    }
}

TEST(FanHelperLine, TheReasonIsAnEscapedLiteral) {
    const std::pair<std::string, std::string> rows[] = {
        {"plain", "\"plain\""},
        {"say \"no\"", "\"say \\\"no\\\"\""},
        {"back\\slash", "\"back\\\\slash\""},
        {"it's", "\"it\\'s\""},
        {"two\nlines\tand\r", "\"two\\nlines\\tand\\r\""},
        {std::string("nul\0bell\a", 9), "\"nul\\0bell\\u{7}\""},
        {"Помощник", "\"Помощник\""},
    };
    for (const auto& [text, literal] : rows) {
        EXPECT_EQ(quotedLiteral(text), literal);
    }
}

// The status stays notRegistered throughout. After 8 s of fake time nothing is printed. By 9 s
// exactly one line has been printed, after ten registration attempts.
TEST(FanHelperLine, ReinstallPrintsOnceItsRegistrationsAreDone) {
    Rig rig;
    rig.service->current = DaemonStatus::notRegistered;
    std::vector<SwitchOutcome> printed;
    auto controller = fanHelperReinstall(rig.environment(), [&](SwitchOutcome o) { printed.push_back(o); });
    rig.main.advance(std::chrono::seconds(8));
    EXPECT_TRUE(printed.empty());
    rig.main.advance(std::chrono::seconds(1));
    ASSERT_EQ(printed.size(), 1u);
    EXPECT_EQ(printed[0].exitCode, 0);
    EXPECT_EQ(printed[0].line, "helper: notInstalled ");
    EXPECT_EQ(rig.service->registrations, 10);
}
