// Secure keyboard entry holds the keyboard only while the owner wants it and a terminal window is
// active: each grab and release exactly once, for the right window, and nothing held when the grab
// is refused.
#include "Tovik_Welmo/terminal/model/TerminalSecureInput.hpp"
#include "platform/fake/FakeKeyboardGrab.hpp"
#include "platform/fake/MemoryUserDefaults.hpp"

#include <gtest/gtest.h>

using namespace welmo;
using platform::fake::FakeKeyboardGrab;
using platform::fake::MemoryUserDefaults;

namespace {

// Steps: "on"/"off" (the owner's switch), "+N" (window N became active), "-N" (it stopped being
// active or closed), "setting on" (another writer stored the setting), "refuse" (the next grabs fail).
struct Case {
    const char* name;
    bool settingAtStart;
    std::vector<std::string> steps;
    std::vector<std::string> calls;
    bool onAtEnd;
};

void run(const Case& c) {
    MemoryUserDefaults store;
    Settings settings(store);
    if (c.settingAtStart) {
        store.values["terminalSecureInput"] = "true";
    }
    auto grab = std::make_shared<FakeKeyboardGrab>();
    TerminalSecureInput secure(settings, grab);
    for (const auto& step : c.steps) {
        if (step == "on" || step == "off") {
            secure.set(step == "on");
        } else if (step == "setting on") {
            settings.setBoolean("terminalSecureInput", true);
        } else if (step == "refuse") {
            grab->refuse = true;
        } else if (step[0] == '+') {
            secure.windowActivated(std::stoull(step.substr(1)));
        } else if (step[0] == '-') {
            secure.windowDeactivated(std::stoull(step.substr(1)));
        }
    }
    EXPECT_EQ(grab->calls, c.calls) << c.name;
    EXPECT_EQ(secure.isOn(), c.onAtEnd) << c.name;
    EXPECT_EQ(grab->held.has_value(), c.onAtEnd) << c.name;
}

} // namespace

TEST(SecureKeyboardEntry, GrabsOnlyWhileWantedAndATerminalWindowIsActive) {
    const Case cases[] = {
        {"off: activation holds nothing", false, {"+7", "-7"}, {}, false},
        {"on: held while active, let go once", true, {"+7", "-7", "-7"}, {"grab 7", "release"}, false},
        {"on with no window active only stores", false, {"on"}, {}, false},
        {"switched on while a window is active", false, {"+7", "on"}, {"grab 7"}, true},
        {"switched off while held", true, {"+7", "off", "off"}, {"grab 7", "release"}, false},
        {"a second activation grabs no second time", true, {"+7", "+7"}, {"grab 7"}, true},
        {"another writer's setting takes effect", false, {"+7", "setting on"}, {"grab 7"}, true},
        {"moving to another window holds that one", true, {"+7", "+8", "-7"}, {"grab 7", "grab 8"}, true},
        {"the old window let go first", true, {"+7", "-7", "+8"}, {"grab 7", "release", "grab 8"}, true},
        {"refused: nothing held, nothing released", true, {"refuse", "+7", "-7"}, {"grab 7"}, false},
    };
    for (const auto& c : cases) {
        run(c);
    }
}

TEST(SecureKeyboardEntry, ARefusedGrabIsReportedAndTriedAgainOnTheNextActivation) {
    MemoryUserDefaults store;
    Settings settings(store);
    settings.setBoolean("terminalSecureInput", true);
    auto grab = std::make_shared<FakeKeyboardGrab>();
    grab->refuse = true;
    TerminalSecureInput secure(settings, grab);
    secure.windowActivated(3);
    EXPECT_FALSE(secure.isOn());
    EXPECT_TRUE(secure.unavailable());
    EXPECT_TRUE(secure.wanted());

    // The program that held the keyboard let it go.
    grab->refuse = false;
    secure.windowDeactivated(3);
    secure.windowActivated(3);
    EXPECT_TRUE(secure.isOn());
    EXPECT_FALSE(secure.unavailable());
}

TEST(SecureKeyboardEntry, EndingWhileHeldLetsTheKeyboardGo) {
    MemoryUserDefaults store;
    Settings settings(store);
    settings.setBoolean("terminalSecureInput", true);
    auto grab = std::make_shared<FakeKeyboardGrab>();
    {
        TerminalSecureInput secure(settings, grab);
        secure.windowActivated(3);
    }
    EXPECT_FALSE(grab->held);
    // The settings outlive it: a later change reaches nothing that is gone.
    settings.setBoolean("terminalSecureInput", false);
}
