/*
 * Tests a login item that writes, reads and deletes a tovik-welmo.desktop autostart entry in a
 * given folder, and an integration switch that runs connect or disconnect as held background work
 * and applies the result through a fake main scheduler. The login item counts an entry as its own
 * only when the entry's Exec line names this executable and the entry is not hidden. A failed
 * change is reported as owner-facing text that names the path. SwitchRig supplies a status that
 * connect and disconnect change, records every call and log entry, and settles work in the order a
 * real completion follows.
 */
#include "Tovik_Welmo/shell/model/IntegrationSwitch.hpp"
#include "Tovik_Welmo/shell/model/LoginItem.hpp"
#include "platform/Files.hpp"
#include "platform/fake/TempDir.hpp"
#include "tests/requests/RequestsFixture.hpp"

#include <gtest/gtest.h>

using namespace welmo;
using namespace welmo::testing_requests;

namespace {

TEST(LoginItem, TheAutostartEntryStartsThisExecutable) {
    platform::fake::TempDir tmp;
    std::string folder = tmp / "autostart";
    LoginItem item(folder, std::string("/opt/Tovik Welmo/tovik-welmo"));
    EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);
    ASSERT_TRUE(item.set(true));
    EXPECT_EQ(item.status(), LoginItemStatus::enabled);
    auto text = platform::readFile(folder + "/tovik-welmo.desktop");
    ASSERT_TRUE(text);
    // The path is wrapped in double quotes, so the space in the folder name stays inside one
    // argument.
    EXPECT_NE(text->find("Exec=\"/opt/Tovik Welmo/tovik-welmo\"\n"), std::string::npos);
    EXPECT_NE(text->find("[Desktop Entry]\nType=Application\n"), std::string::npos);

    // Another executable's entry, or one switched off, is not this one's.
    EXPECT_EQ(LoginItem(folder, std::string("/usr/bin/other")).status(), LoginItemStatus::notRegistered);
    // Appending Hidden=true marks the entry as switched off, and status then reports notRegistered
    // even though the file is still there.
    ASSERT_TRUE(
        platform::writeFileAtomically(folder + "/tovik-welmo.desktop", *text + "Hidden=true\n", 0644));
    EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);

    ASSERT_TRUE(item.set(false));
    EXPECT_FALSE(platform::pathExists(folder + "/tovik-welmo.desktop"));
    // Switching off when the entry is already gone still succeeds, so a second switch-off is not
    // an error.
    EXPECT_TRUE(item.set(false));
}

TEST(LoginItem, AFailedChangeIsToldInTheOwnersWords) {
    platform::fake::TempDir tmp;
    // A file stands where the autostart folder goes: no entry can be written there, root or not.
    const std::string folder = tmp / "autostart";
    // A plain file stands at the folder path, so both writing and deleting the entry fail whatever
    // the user's rights.
    ASSERT_TRUE(platform::writeFileAtomically(folder, "not a folder"));
    LoginItem item(folder, std::string("/opt/tovik-welmo/tovik-welmo"));
    EXPECT_FALSE(item.set(true));
    EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);
    EXPECT_EQ(item.failureText(true),
              "Запуск при входе не включён: не удалось записать " + folder + "/tovik-welmo.desktop");
    EXPECT_EQ(item.failureText(false),
              "Запуск при входе не выключен: не удалось удалить " + folder + "/tovik-welmo.desktop");
    // With no known executable, set fails before it touches the disk, and the failure text names
    // the unknown location instead of a path.
    LoginItem unknown(folder, std::nullopt);
    EXPECT_FALSE(unknown.set(true));
    EXPECT_EQ(unknown.failureText(true),
              "Запуск при входе не включён: не удалось узнать, где лежит программа");
}

TEST(LoginItem, ExecutablesAreQuotedAndOddOnesRefused) {
    // Backslash, double quote and dollar each get a backslash, and then every backslash is doubled
    // again for the entry's string layer. A quote therefore becomes \\" and \d becomes \\\\d,
    // while % becomes %%.
    auto text = LoginItem::entryText("/opt/a \"b\" $c\\d 100%");
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("Exec=\"/opt/a \\\\\"b\\\\\" \\\\$c\\\\\\\\d 100%%\"\n"), std::string::npos)
        << *text;
    // A newline would let the path start a second key line, so entryText refuses it; it also
    // refuses a relative path.
    EXPECT_FALSE(LoginItem::entryText("/opt/a\nExec=/bin/evil"));
    EXPECT_FALSE(LoginItem::entryText("relative/tool"));
    platform::fake::TempDir tmp;
    // An unknown executable gives notFound rather than notRegistered.
    EXPECT_EQ(LoginItem(tmp.path(), std::nullopt).status(), LoginItemStatus::notFound);
    EXPECT_FALSE(LoginItem(tmp.path(), std::nullopt).set(true));
}

// Connect sets both status flags and returns two log lines, and disconnect clears both flags. The
// settle method runs the held background work first and the main scheduler's ready tasks second,
// because results are posted back to main only after the work ends.
struct SwitchRig {
    HeldWork background;
    testing_fan::FakeScheduler main;
    Integration::IntegrationStatus current;
    std::vector<std::string> calls;
    std::vector<std::pair<bool, std::vector<std::string>>> logged;
    int changes = 0;

    IntegrationServices services() {
        IntegrationServices s;
        s.status = [this] { return current; };
        s.connect = [this](const std::string& tool) {
            calls.push_back("connect " + tool);
            current.claudeCodeMCP = current.claudeCodeHooks = true;
            return std::vector<std::string>{"linked", "hooks added"};
        };
        s.disconnect = [this] {
            calls.push_back("disconnect");
            current.claudeCodeMCP = current.claudeCodeHooks = false;
            return std::vector<std::string>{"removed"};
        };
        s.logChange = [this](bool connected, const std::vector<std::string>& lines) {
            logged.emplace_back(connected, lines);
        };
        s.background = background.runner();
        return s;
    }
    void settle() {
        background.runAll();
        main.runReady();
    }
};

// The switch disconnects only when both flags are true. It connects when no status has been read
// yet or when one flag is missing.
TEST(IntegrationSwitch, ConnectsUnlessBothTheServerAndTheHooksAreThere) {
    SwitchRig rig;
    IntegrationSwitch toggle(rig.services(), rig.main, std::string("/opt/tw/tovwelmo"),
                             [&] { ++rig.changes; });
    // No status read yet: connect.
    toggle.toggle();
    EXPECT_TRUE(toggle.connecting());
    // While the first connect is under way a second press adds no call, so calls holds a single
    // entry.
    toggle.toggle(); // a second press while the first runs
    rig.settle();
    EXPECT_FALSE(toggle.connecting());
    EXPECT_EQ(rig.calls, std::vector<std::string>{"connect /opt/tw/tovwelmo"});
    ASSERT_EQ(rig.logged.size(), 1u);
    EXPECT_TRUE(rig.logged[0].first);
    ASSERT_TRUE(toggle.status());
    EXPECT_TRUE(toggle.status()->claudeCodeConnected());

    toggle.toggle();
    rig.settle();
    EXPECT_EQ(rig.calls.back(), "disconnect");
    EXPECT_FALSE(rig.logged.back().first);

    // Only the server registered: the hooks are missing, so the switch connects.
    rig.current.claudeCodeMCP = true;
    toggle.refresh();
    rig.settle();
    // The refresh has read a status with only the MCP flag set, so this press connects again.
    toggle.toggle();
    rig.settle();
    EXPECT_EQ(rig.calls.back(), "connect /opt/tw/tovwelmo");
}

// With no tool path there is nothing to connect: no background work is queued and connecting stays
// false.
TEST(IntegrationSwitch, WithoutTheCompanionToolNothingHappens) {
    SwitchRig rig;
    IntegrationSwitch toggle(rig.services(), rig.main, std::nullopt, nullptr);
    toggle.toggle();
    EXPECT_FALSE(toggle.connecting());
    EXPECT_TRUE(rig.background.work.empty());
}

} // namespace
