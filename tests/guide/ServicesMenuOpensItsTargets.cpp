// The services menu in the menu panel's title row: each item reaches what it names (the terminal,
// the My Macs and remote-access windows, the maintenance windows, the guide), the three page items
// switch the panel and remember the page, the background sessions have their submenu, and the
// panel coming on screen asks for the session list.

#include "Tovik_Welmo/panel/ui/MenuView.hpp"
#include "Tovik_Welmo/panel/ui/ServicesMenuButton.hpp"
#include "platform/fake/MemoryUserDefaults.hpp"
#include "tests/guide/GuideApp.hpp"

#include <QAction>
#include <QMenu>

using namespace welmo;
using namespace welmo::test_guide;

namespace {

// Each action is recorded by name in calls. servicesMenu is const, so the targets reach calls
// through a const_cast pointer, and backgroundSessions returns whatever background holds at the
// moment it is called.
struct Recorder final : PanelActions {
    std::vector<std::string> calls;
    std::vector<TermSessionInfo> background;

    void openCleanup() override { calls.push_back("cleanup"); }
    void openUninstall() override { calls.push_back("uninstall"); }
    void openUpdates() override { calls.push_back("updates"); }
    void openDiskUsage(const std::optional<std::string>& volume) override {
        calls.push_back("disk " + volume.value_or("-"));
    }
    void showGuide() override { calls.push_back("guide"); }
    ServicesMenuTargets servicesMenu() const override {
        auto* self = const_cast<Recorder*>(this);
        ServicesMenuTargets t;
        t.newTerminal = [self] { self->calls.push_back("terminal"); };
        t.backgroundSessions = [self] { return self->background; };
        t.attachSession = [self](const std::string& id) { self->calls.push_back("attach " + id); };
        t.requestSessionList = [self] { self->calls.push_back("list"); };
        t.myMacs = [self] { self->calls.push_back("my macs"); };
        t.remoteAccess = [self] { self->calls.push_back("remote"); };
        return t;
    }
};

// Only the menu's top-level actions are searched, by objectName, and the first match is returned;
// the result is null when none matches.
QAction* named(QMenu* menu, const char* name) {
    for (QAction* a : menu->actions()) {
        if (a->objectName() == name) {
            return a;
        }
    }
    return nullptr;
}

} // namespace

TEST(ServicesMenuInThePanel, EachItemReachesWhatItNames) {
    app();
    auto monitor = previewOn(richSnapshot());
    platform::fake::MemoryUserDefaults store;
    Settings settings(store);
    Recorder actions;
    MenuView view(*monitor, settings, actions);
    view.show();
    // Showing the panel must ask for the session list, and that is the only call expected before
    // any item is triggered.
    ASSERT_TRUE(eventually([&] { return !actions.calls.empty(); }));
    EXPECT_EQ(actions.calls, std::vector<std::string>{"list"});
    actions.calls.clear();

    auto* button = view.findChild<ServicesMenuButton*>("servicesMenu");
    ASSERT_NE(button, nullptr);
    QMenu* menu = button->servicesMenu();
    // With background empty, fill must build no background sessions submenu.
    button->fill();
    EXPECT_EQ(named(menu, "backgroundSessions"), nullptr);

    // Items are found by objectName. Disk usage is opened with no volume, which the recorder
    // writes as "disk -".
    const struct {
        const char* item;
        const char* call;
    } cases[] = {
        {"newTerminal", "terminal"}, {"myMacs", "my macs"},   {"remoteAccess", "remote"},
        {"cleanup", "cleanup"},      {"diskUsage", "disk -"}, {"uninstall", "uninstall"},
        {"updates", "updates"},      {"guide", "guide"},
    };
    for (const auto& c : cases) {
        actions.calls.clear();
        QAction* a = named(menu, c.item);
        ASSERT_NE(a, nullptr) << c.item;
        EXPECT_TRUE(a->isEnabled()) << c.item;
        a->trigger();
        // eventually polls, so an item whose call arrives later through the event loop still
        // passes.
        ASSERT_TRUE(eventually([&] { return !actions.calls.empty(); })) << c.item;
        EXPECT_EQ(actions.calls, std::vector<std::string>{c.call}) << c.item;
    }
}

TEST(ServicesMenuInThePanel, PageItemsSwitchThePanelAndAreRemembered) {
    app();
    auto monitor = previewOn(richSnapshot());
    platform::fake::MemoryUserDefaults store;
    Settings settings(store);
    Recorder actions;
    MenuView view(*monitor, settings, actions);
    view.show();
    const struct {
        const char* item;
        const char* stored;
        MenuPage page;
    } cases[] = {{"systemPage", "1", MenuPage::system},
                 {"appsPage", "2", MenuPage::apps},
                 {"logPage", "3", MenuPage::log}};
    for (const auto& c : cases) {
        // The button of the panel as it is now: the panel is built anew for each page.
        auto* button = view.findChild<ServicesMenuButton*>("servicesMenu");
        ASSERT_NE(button, nullptr);
        button->fill();
        // builds counts panel builds. Each trigger must both store the page and rebuild the panel,
        // which is why the button is looked up afresh in every pass.
        const int builds = view.builds();
        named(button->servicesMenu(), c.item)->trigger();
        ASSERT_TRUE(eventually([&] { return settings.menuPage() == c.page && view.builds() > builds; }))
            << c.item;
        // The pages are stored as "1", "2" and "3" for system, apps and log.
        EXPECT_EQ(store.values["menuPage"], c.stored);
    }
}

TEST(ServicesMenuInThePanel, SessionsWithoutAWindowHaveASubmenu) {
    app();
    auto monitor = previewOn(richSnapshot());
    platform::fake::MemoryUserDefaults store;
    Settings settings(store);
    Recorder actions;
    TermSessionInfo vim, plain;
    vim.id = "s-1";
    vim.title = "~/src";
    vim.foreground = "vim";
    plain.id = "s-2";
    plain.title = "build";
    actions.background = {vim, plain};
    // The view is never shown here, so the submenu comes only from the sessions fill reads through
    // backgroundSessions.
    MenuView view(*monitor, settings, actions);
    auto* button = view.findChild<ServicesMenuButton*>("servicesMenu");
    ASSERT_NE(button, nullptr);
    button->fill();
    QAction* sub = named(button->servicesMenu(), "backgroundSessions");
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->text(), "Сессии в фоне");
    // Right after "Новый терминал".
    EXPECT_EQ(button->servicesMenu()->actions().indexOf(sub), 1);
    QMenu* sessions = sub->menu();
    ASSERT_NE(sessions, nullptr);
    ASSERT_EQ(sessions->actions().size(), 2);
    // A session with a foreground program is listed as title, em dash, program; one without a
    // program shows only its title.
    EXPECT_EQ(sessions->actions()[0]->text(), "~/src \u2014 vim");
    EXPECT_EQ(sessions->actions()[1]->text(), "build");
    // Triggering the second entry attaches by its id, s-2.
    sessions->actions()[1]->trigger();
    EXPECT_EQ(actions.calls.back(), "attach s-2");
}
