// The system page's fan block against the real fan helper serving a copy of a fixture hwmon tree:
// enable, the owner's approval, the presets writing the pwm files, and what the block says once
// the helper has gone. Only the service management is a stand-in: installing a systemd unit needs
// root and an authorization.

#include "PanelPages.hpp"
#include "Tovik_Welmo/shell/ui/QtScheduler.hpp"
#include "tests/fanhelper/HelperRig.hpp"
#include "tests/ui/QtApp.hpp"

#include <QPushButton>
#include <csignal>
#include <filesystem>
#include <unistd.h>

using namespace welmo;
using namespace welmo::test_panel;
using welmo::testing_fanhelper::HelperRig;
using Case = FanController::HelperState::Case;

TEST(FanBlockOnTheRealHelper, EnableApprovalPresetsAndAHelperThatHasGone) {
    QApplication& app = test_panel::app();
    QtScheduler main(&app);
    HelperRig rig;
    ASSERT_TRUE(rig.start());
    const std::string socket = rig.socket;
    auto service = std::make_shared<platform::fake::FakeDaemonService>();
    service->afterRegister = platform::DaemonStatus::requiresApproval;
    FanController::Environment environment{&main,
                                           service,
                                           [socket] {
                                               return openFanHelperConnection({socket, {::geteuid()}});
                                           },
                                           nullptr,
                                           {"test_panel"}};
    // The fixture's fans as the sampler reports them: fan 0 of 1200-6000 rpm, fan 1 of 0-5000.
    PagesRig panel(main, richSnapshot(), platform::DaemonStatus::notRegistered, environment);
    panel.open(MenuPage::system);

    auto pressed = [&](const char* name) {
        auto* button = panel.find<QPushButton>(name);
        EXPECT_TRUE(button) << name;
        if (button) {
            button->click();
        }
        return button != nullptr;
    };
    ASSERT_TRUE(pressed("enableFans"));
    ASSERT_TRUE(test_ui::waitFor([&] { return panel.find("openApproval") != nullptr; }));
    ASSERT_TRUE(pressed("openApproval"));
    // The owner allows it; from now on registering it again finds it allowed.
    service->current = platform::DaemonStatus::enabled;
    service->afterRegister = platform::DaemonStatus::enabled;
    ASSERT_TRUE(test_ui::waitFor([&] { return panel.find("presetPicker") != nullptr; }, 60000));

    ASSERT_TRUE(pressed("preset-max"));
    ASSERT_TRUE(test_ui::waitFor(
        [&] {
            return rig.file("pwm1_enable") == "1" && rig.file("pwm1") == "255" &&
                   rig.file("pwm2_enable") == "1" && rig.file("pwm2") == "255";
        },
        60000))
        << rig.file("pwm1_enable") << " " << rig.file("pwm1") << " " << rig.file("pwm2");
    ASSERT_TRUE(pressed("preset-boost"));
    // 4080 of 6000 rpm as a duty of 255 on fan 0; 3000 of 5000 on fan 1.
    ASSERT_TRUE(
        test_ui::waitFor([&] { return rig.file("pwm1") == "173" && rig.file("pwm2") == "153"; }, 60000))
        << rig.file("pwm1") << " " << rig.file("pwm2");
    EXPECT_FALSE(panel.find("fanMessage")) << "the helper took both";
    ASSERT_TRUE(pressed("preset-auto"));
    ASSERT_TRUE(test_ui::waitFor(
        [&] { return rig.file("pwm1_enable") == "2" && rig.file("pwm2_enable") == "2"; }, 60000));

    // The helper goes: a preset now tells why it cannot be set, and the next check of the helper
    // ends, after its one repair, with the helper shown as unavailable and the way to reinstall it.
    rig.stop(SIGTERM);
    ASSERT_TRUE(test_ui::waitFor([&] { return !std::filesystem::exists(socket); }, 60000));
    ASSERT_TRUE(pressed("preset-max"));
    ASSERT_TRUE(test_ui::waitFor([&] { return panel.find("fanMessage") != nullptr; }, 60000));
    EXPECT_FALSE(panel.find<QLabel>("fanMessage")->text().isEmpty());
    panel.fans().ping(true);
    ASSERT_TRUE(test_ui::waitFor([&] { return panel.fans().helper().kind == Case::unavailable; }, 120000));
    ASSERT_TRUE(panel.find<QLabel>("helperReason"));
    EXPECT_EQ(panel.find<QLabel>("helperReason")->text().toStdString(), panel.fans().helper().reason);
    EXPECT_EQ(panel.find<QPushButton>("reinstallHelper")->text(), "Переустановить помощника");
    EXPECT_FALSE(panel.find("presetPicker"));
}
