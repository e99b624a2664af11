// The hot key: its table of choices, its registration with the desktop's hot-key service (one
// combination held at a time, a combination taken by another program reported), and the drop-down
// window it shows and hides on one session.
#include "Tovik_Welmo/terminal/model/TerminalHotkey.hpp"
#include "platform/fake/FakeGlobalHotkey.hpp"
#include "platform/fake/MemoryUserDefaults.hpp"
#include "tests/terminal/FramedWindowFakes.hpp"

#include <gtest/gtest.h>

using namespace welmo;
using namespace welmo::test_terminal;
using platform::HotkeyCombination;
using platform::HotkeyKey;

// Each choice is flattened to one "id title key modifiers" string, so a single comparison checks
// both the table's order and every field of every entry.
TEST(HotkeyChoices, TheTableInItsOrder) {
    std::vector<std::string> ids;
    for (const auto& c : hotkeyChoices()) {
        ids.push_back(c.id + " " + c.title + " " + std::to_string(c.key) + " " + std::to_string(c.modifiers));
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"none Нет 0 0", "optSpace Alt+Пробел 49 2048",
                                             "ctrlGrave Ctrl+` 50 4096", "optGrave Alt+` 50 2048",
                                             "cmdF12 Ctrl+Shift+F12 111 256"}));
    // An id that no choice has gives a null pointer rather than a default choice.
    EXPECT_EQ(hotkeyChoice("nope"), nullptr);
    // Two calls return the same address, so the table is one shared object and is not rebuilt on
    // each call.
    EXPECT_EQ(&hotkeyChoices(), &hotkeyChoices());
}

// Each table id, looked up and converted, must give exactly the desktop combination listed for it.
TEST(HotkeyChoices, EachBecomesTheDesktopsCombination) {
    using namespace platform;
    struct Case {
        const char* id;
        std::optional<HotkeyCombination> combination;
    };
    const Case cases[] = {
        {"none", std::nullopt},
        {"optSpace", HotkeyCombination{HotkeyKey::space, hotkeyAlt}},
        {"ctrlGrave", HotkeyCombination{HotkeyKey::grave, hotkeyControl}},
        {"optGrave", HotkeyCombination{HotkeyKey::grave, hotkeyAlt}},
        // Command is Ctrl+Shift, as in every other shortcut of the terminal.
        {"cmdF12", HotkeyCombination{HotkeyKey::f12, hotkeyControl | hotkeyShift}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hotkeyCombination(*hotkeyChoice(c.id)), c.combination) << c.id;
    }
    // A choice built by hand, with an id that is not in the table and key 7, converts to no
    // combination at all.
    EXPECT_EQ(hotkeyCombination({"odd", "x", 7, 0}), std::nullopt);
}

namespace {

// Members are initialised in declaration order, so the defaults exist before the settings that
// read them, and both exist before the hot key that takes the settings. The service is shared so
// the test can see what it holds and fire presses. Every line the hot key logs lands in logged.
struct Registration {
    platform::fake::MemoryUserDefaults defaults;
    Settings settings{defaults};
    std::shared_ptr<platform::fake::FakeGlobalHotkey> service =
        std::make_shared<platform::fake::FakeGlobalHotkey>();
    std::vector<std::string> logged;
    TerminalHotkey hotkey{settings, service, [this](const std::string& line) { logged.push_back(line); }};

    // Stores the id and registers again, so each call replaces whatever combination the service
    // held before.
    void choose(const std::string& id) {
        settings.setText(TerminalSettingsKeys::hotkey, id);
        hotkey.registerHotkey();
    }
};

} // namespace

TEST(HotkeyRegistration, OneCombinationIsHeldAtATime) {
    Registration r;
    // With no id stored, registering holds nothing, the state is none and the service has no hold.
    r.hotkey.registerHotkey(); // nothing stored: none
    EXPECT_EQ(r.hotkey.state(), TerminalHotkey::State::none);
    EXPECT_EQ(r.service->holds, 0);

    r.choose("optSpace");
    // Registering again with the same stored choice leaves the state held.
    r.hotkey.registerHotkey();
    EXPECT_EQ(r.hotkey.state(), TerminalHotkey::State::held);
    EXPECT_EQ(r.service->held, (HotkeyCombination{HotkeyKey::space, platform::hotkeyAlt}));
    // A press from the service is counted. takePresses hands over the count and resets it, so the
    // first call reads 1 and the second reads 0.
    r.service->press();
    EXPECT_EQ(r.hotkey.takePresses(), 1);
    EXPECT_EQ(r.hotkey.takePresses(), 0);

    // Changing the choice moves the service's single hold to the new combination.
    r.choose("ctrlGrave");
    EXPECT_EQ(r.service->held, (HotkeyCombination{HotkeyKey::grave, platform::hotkeyControl}));
    EXPECT_EQ(r.hotkey.chosen(), "ctrlGrave");

    // "none" and an id no choice has let go of the combination held before.
    for (const char* id : {"none", "F13"}) {
        // Each round first holds optGrave, so the switch to nothing is seen for both "none" and
        // the unknown "F13". In both cases chosen() reports no choice.
        r.choose("optGrave");
        ASSERT_TRUE(r.service->held);
        r.choose(id);
        EXPECT_FALSE(r.service->held) << id;
        EXPECT_EQ(r.hotkey.state(), TerminalHotkey::State::none) << id;
        EXPECT_EQ(r.hotkey.chosen(), std::nullopt);
    }
    // Holding, switching and letting go log nothing.
    EXPECT_TRUE(r.logged.empty());
}

// The fake service refuses any combination in its taken list. That refusal and an unavailable
// service each leave their own state and add one log line.
TEST(HotkeyRegistration, ACombinationAnotherProgramHoldsIsReported) {
    Registration r;
    // Ctrl+Shift+F12 is the combination that cmdF12 converts to, so registering that choice fails.
    r.service->taken.push_back({HotkeyKey::f12, platform::hotkeyControl | platform::hotkeyShift});
    r.choose("cmdF12");
    EXPECT_EQ(r.hotkey.state(), TerminalHotkey::State::taken);
    ASSERT_EQ(r.logged.size(), 1u);
    // The logged line names the combination by its title and says that another program holds it.
    EXPECT_NE(r.logged[0].find("Ctrl+Shift+F12"), std::string::npos);
    EXPECT_NE(r.logged[0].find("another program"), std::string::npos);
    // Presses of nothing held toggle nothing.
    r.service->press();
    // While the state is taken, a press from the service counts nothing.
    EXPECT_EQ(r.hotkey.takePresses(), 0);

    // A free combination registers normally after a taken one.
    r.choose("optSpace");
    EXPECT_EQ(r.hotkey.state(), TerminalHotkey::State::held);

    // With the service unavailable the state is unavailable, and a second line is logged.
    r.service->available = false;
    r.choose("optGrave");
    EXPECT_EQ(r.hotkey.state(), TerminalHotkey::State::unavailable);
    EXPECT_EQ(r.logged.size(), 2u);
}

namespace {

// The shared FramedWindows records the windows, alerts and regular flag that Terminals produces.
// The client fixture drives Terminals over a fake link.
struct HotkeyClient {
    std::shared_ptr<FramedWindows> windows = std::make_shared<FramedWindows>();
    ClientFixture client{windows};
    Terminals& t() { return *client.terminals; }
    // Counts the "create" operations sent on the link.
    int creates() {
        int n = 0;
        for (const auto& op : client.link().ops()) {
            // The comparison adds 1 for each match and 0 otherwise.
            n += op == "create";
        }
        return n;
    }
};

} // namespace

TEST(HotkeyWindow, ShowsHidesAndComesBackOnTheSameSession) {
    HotkeyClient h;
    // The first toggle opens a hot-key window that becomes the key window. It sends one create on
    // the default profile with no working folder.
    h.t().toggleHotkeyWindow();
    ASSERT_EQ(h.windows->windows.size(), 1u);
    TreeWindow& w = h.windows->window(0);
    EXPECT_TRUE(w.isHotkey());
    EXPECT_EQ(h.t().hotkeyController(), &w);
    EXPECT_TRUE(w.isKey());
    EXPECT_EQ(h.creates(), 1);
    EXPECT_EQ(w.pane(0).profileID, "P-DEFAULT");
    auto create = h.client.link().controls().back();
    EXPECT_EQ(create.cwd, std::nullopt);
    // The host answers the create with session H1, which the later checks expect the window to
    // keep.
    h.client.link().receive(message("created", "H1"));
    EXPECT_TRUE(h.windows->regular);

    // Key in the active application: hidden, nothing closes.
    h.t().toggleHotkeyWindow();
    // When the window is key, a toggle hides it but leaves it open, and the application stays
    // regular.
    EXPECT_FALSE(w.isShown());
    EXPECT_TRUE(w.isOpen());
    EXPECT_TRUE(h.windows->regular);

    // Hidden, or shown but not key: shown again, with the same session.
    h.t().toggleHotkeyWindow();
    // A toggle on the hidden window shows it and makes it key again.
    EXPECT_TRUE(w.isKey());
    // Clearing key makes the window shown but not focused. A toggle then brings it forward instead
    // of hiding it.
    w.key = false;
    h.t().toggleHotkeyWindow();
    EXPECT_TRUE(w.isKey());
    // After all the toggles there is still one window, one create and session H1, and no kill was
    // sent.
    EXPECT_EQ(h.windows->windows.size(), 1u);
    EXPECT_EQ(h.creates(), 1);
    EXPECT_EQ(w.pane(0).session, "H1");
    for (const auto& op : h.client.link().ops()) {
        EXPECT_NE(op, "kill");
    }
}

TEST(HotkeyWindow, OnceClosedTheNextPressOpensANewOne) {
    HotkeyClient h;
    h.t().toggleHotkeyWindow();
    h.client.link().receive(message("created", "H1"));
    TreeWindow& first = h.windows->window(0);
    // The window is marked closed before windowClosed is reported.
    first.open = false;
    h.t().windowClosed(first);
    // Closing the hot-key window forgets it as the controller, and with no window open the
    // application stops being regular.
    EXPECT_EQ(h.t().hotkeyController(), nullptr);
    EXPECT_FALSE(h.windows->regular);

    // The next toggle opens a second window as the new hot-key controller and sends a second
    // create.
    h.t().toggleHotkeyWindow();
    ASSERT_EQ(h.windows->windows.size(), 2u);
    EXPECT_EQ(h.t().hotkeyController(), &h.windows->window(1));
    EXPECT_EQ(h.creates(), 2);
}

// When the host neither runs nor starts, a toggle shows only the alert and creates no window.
TEST(HotkeyWindow, WithoutTheHostOnlyTheAlert) {
    HotkeyClient h;
    h.client.hostRuns = false;
    h.client.hostStarts = false;
    h.t().toggleHotkeyWindow();
    EXPECT_TRUE(h.windows->windows.empty());
    EXPECT_EQ(h.windows->alerts, std::vector<std::string>{"Терминал не запустился"});
    EXPECT_EQ(h.t().hotkeyController(), nullptr);
    EXPECT_FALSE(h.windows->regular);
}

// The application stays regular until the last open window closes, whether that window is a
// regular one or the hot-key one.
TEST(TerminalWindows, TheApplicationStaysRegularWhileAnyWindowIsOpen) {
    HotkeyClient h;
    h.t().openNewTerminal();
    h.t().openNewTerminal();
    EXPECT_TRUE(h.windows->regular);
    TreeWindow& a = h.windows->window(0);
    TreeWindow& b = h.windows->window(1);
    a.open = false;
    h.t().windowClosed(a);
    EXPECT_TRUE(h.windows->regular);
    // The hot-key window opens as index 2 before b closes, so it is the last one open.
    h.t().toggleHotkeyWindow();
    b.open = false;
    h.t().windowClosed(b);
    EXPECT_TRUE(h.windows->regular);
    TreeWindow& hot = h.windows->window(2);
    hot.open = false;
    h.t().windowClosed(hot);
    EXPECT_FALSE(h.windows->regular);
}

TEST(TerminalWindows, ANewTabJoinsTheWindowsFrameStartedLikeItsPane) {
    HotkeyClient h;
    h.t().openNewTerminal();
    h.client.link().receive(message("created", "S1"));
    TreeWindow& first = h.windows->window(0);
    // The pane's profile starts its sessions in its own folder.
    h.t().attachSession(first.pane(0), "S1", std::string("P-TOP"));

    h.t().newTab(&first);
    ASSERT_EQ(h.windows->windows.size(), 2u);
    // tabs() lists groups of window indexes, so {0, 1} means the new window joined window 0's
    // frame.
    EXPECT_EQ(h.windows->tabs(), (std::vector<std::vector<size_t>>{{0, 1}}));
    EXPECT_TRUE(h.windows->window(1).isKey());
    EXPECT_EQ(h.windows->window(1).pane(0).profileID, "P-TOP");
    auto create = h.client.link().controls().back();
    EXPECT_EQ(create.op, "create");
    // The create carries the cwd taken from the pane's profile, not the default's.
    EXPECT_EQ(create.cwd, "/home/me/work");

    // Without a window: a window of its own on the default profile.
    h.t().newTab(nullptr);
    // With no window given, the tab becomes window 2, alone in its frame.
    EXPECT_EQ(h.windows->tabs(), (std::vector<std::vector<size_t>>{{0, 1}, {2}}));
    EXPECT_EQ(h.windows->window(2).pane(0).profileID, "P-DEFAULT");

    // The hot-key window takes no tabs.
    h.t().toggleHotkeyWindow();
    // The hot-key window is index 3. A tab asked of it opens as window 4 in its own group, and
    // window 3 stays alone.
    h.t().newTab(&h.windows->window(3));
    EXPECT_EQ(h.windows->tabs(), (std::vector<std::vector<size_t>>{{0, 1}, {2}, {3}, {4}}));
}

// The current controller is the key window. If no window is key, it is the first shown window in
// order, and if none is shown it is null.
TEST(TerminalWindows, TheCurrentWindowIsTheKeyOneElseTheFirstShown) {
    HotkeyClient h;
    EXPECT_EQ(h.t().currentController(), nullptr);
    h.t().openNewTerminal();
    h.t().openNewTerminal();
    TreeWindow& a = h.windows->window(0);
    TreeWindow& b = h.windows->window(1);
    a.key = false;
    EXPECT_EQ(h.t().currentController(), &b);
    b.key = false;
    EXPECT_EQ(h.t().currentController(), &a);
    // Hiding a window drops it from the fallback even when it comes first.
    a.hideWindow();
    EXPECT_EQ(h.t().currentController(), &b);
    b.hideWindow();
    EXPECT_EQ(h.t().currentController(), nullptr);
}

TEST(TerminalWindows, TheDesktopsTurnToDarkRecoloursEveryPaneKeepingWindowOnlySchemes) {
    HotkeyClient h;
    h.t().openNewTerminal();
    h.t().openNewTerminal();
    FakePane& plain = h.windows->window(0).pane(0);
    FakePane& own = h.windows->window(1).pane(0);
    own.schemeOverride = "Solarized";
    int before = plain.looks + own.looks;
    // Every pane is restyled once, two looks in total. A pane with its own override keeps it, and
    // a plain pane takes its profile's scheme.
    h.t().reapplySchemes();
    EXPECT_EQ(plain.looks + own.looks, before + 2);
    EXPECT_EQ(plain.schemeShown, "Scheme of P-DEFAULT");
    EXPECT_EQ(own.schemeShown, "Solarized");
}
