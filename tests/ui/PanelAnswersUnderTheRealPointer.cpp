// The menu panel opened from its tray item under a window manager, with the real pointer resting on
// it: the system and apps pages show each sample in the rows they have (a program that ended leaves
// no empty row: the programs still there take the places from the top, the panel keeps its size); the AI
// connection says what a click on its button did while the pointer stays on the button; and "Запускать при
// входе" over an autostart folder that cannot be written answers every click with what the disk holds, the
// line that says why clear of the box, the tray along the top or the bottom.

#include "Tovik_Welmo/shell/model/IntegrationSwitch.hpp"
#include "Tovik_Welmo/shell/ui/QtScheduler.hpp"
#include "tests/panel/LoginItemOnDisk.hpp"
#include "tests/ui/TrayPanel.hpp"

#include <QCheckBox>
#include <QCursor>
#include <QPushButton>
#include <QToolButton>
#include <algorithm>
#include <atomic>
#include <thread>

using namespace welmo;
using namespace welmo::test_desktop;
using namespace welmo::test_tray_panel;

namespace {

// On the desktop with trayer along the edge the test names.
class OnTheTrayAt : public ::testing::TestWithParam<const char*>, protected OnTheTray {
  protected:
    void SetUp() override { putOnTheTray(GetParam()); }
    // The pointer on the middle of a widget, as a hand puts it there.
    void pointAt(const QWidget& w) const { desktop->moveTo(globalRect(w).center()); }
    // A click where the pointer is, the button held down for a moment (a move to where the pointer
    // already is would wait for a motion that never comes).
    void clickHere() const { desktop->xdotool({"mousedown", "1", "sleep", "0.15", "mouseup", "1"}); }
};

using PagesUnderThePointer = OnTheTrayAt;

TEST_P(PagesUnderThePointer, TheSystemAndAppsPagesShowEachSample) {
    if (elsewhere) {
        return;
    }
    TrayPanel tray([](WelmoSnapshot& s) {
        s.sensors = SensorReport{};
        s.sensors->diskWriteBytesPerSec = 13.6 * 1048576;
        s.zombies = ZombieReport{2, {{77, "make", 2}}};
        s.apps = {test_snapshots::app("firefox", 44, 1u << 30), test_snapshots::app("mail", 12, 1u << 30),
                  test_snapshots::app("player", 7, 1u << 30)};
    });
    tray.store.values["menuPage"] = "1";
    ASSERT_EQ(tray.open(*desktop), "");
    QWidget* panel = tray.panel;
    auto level = [&] { return panel->findChild<QLabel*>("levelTitle"); };
    ASSERT_TRUE(eventually([&] { return level() && showsText(*panel, "запись 13,6 МБ/с"); }));
    QCoreApplication::sendPostedEvents();
    const QRect panelAt = panel->geometry();

    // On the system page, the pointer resting on the header.
    pointAt(*level());
    ASSERT_TRUE(tray.changeAndWait(
        [](WelmoSnapshot& s) {
            s.sensors->diskWriteBytesPerSec = 0.2 * 1048576;
            s.zombies = ZombieReport{};
        },
        [](const WelmoSnapshot& s) { return !s.zombies || s.zombies->count == 0; }));
    EXPECT_TRUE(showsText(*panel, "запись 0,2 МБ/с")) << "the disk's rate stood still under the pointer";
    EXPECT_FALSE(showsText(*panel, "Процессов-зомби")) << "the zombies' line stayed after they had gone";
    EXPECT_EQ(panel->geometry(), panelAt);

    // On to the apps page through the pager, and back onto the header.
    auto* pager = dynamic_cast<PagerView*>(panel->findChild<QWidget*>("pager"));
    ASSERT_TRUE(pager);
    desktop->click(globalRect(*pager->nextButton()).center());
    ASSERT_TRUE(eventually([&] { return showsText(*panel, "mail"); })) << "the click showed no apps page";
    QCoreApplication::sendPostedEvents();
    const QRect appsAt = panel->geometry();
    pointAt(*level());
    ASSERT_TRUE(tray.changeAndWait(
        [](WelmoSnapshot& s) {
            s.apps = {test_snapshots::app("firefox", 75, 1u << 30),
                      test_snapshots::app("player", 8, 1u << 30)};
        },
        [](const WelmoSnapshot& s) { return s.apps.size() == 2 && s.apps[1].name == "player"; }));
    EXPECT_TRUE(showsText(*panel, "75%  ")) << "the program's figures stood still under the pointer";
    EXPECT_FALSE(showsText(*panel, "mail")) << "a program that ended stayed on the page";
    // The rows there are, from the top, no place left empty between them.
    std::vector<QWidget*> rows;
    for (auto* row : panel->findChildren<QWidget*>("programRow")) {
        if (row->isVisible()) {
            rows.push_back(row);
        }
    }
    std::sort(rows.begin(), rows.end(), [](QWidget* a, QWidget* b) {
        return a->mapToGlobal(QPoint(0, 0)).y() < b->mapToGlobal(QPoint(0, 0)).y();
    });
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(showsText(*rows[0], "firefox"));
    EXPECT_TRUE(showsText(*rows[1], "player")) << "the program under the one that ended left a blank row";
    EXPECT_LT(rows[1]->mapToGlobal(QPoint(0, 0)).y(),
              rows[0]->mapToGlobal(QPoint(0, rows[0]->height() * 2)).y())
        << "a blank row stands between the two programs";
    EXPECT_EQ(panel->geometry(), appsAt);

    // The pointer leaves: the page is built for its new list, and no longer than it.
    const QRect screen = panel->screen()->availableGeometry();
    desktop->moveTo(panelAt.top() > screen.center().y() ? QPoint(20, 20) : QPoint(20, screen.bottom() - 20));
    EXPECT_TRUE(eventually([&] { return panel->geometry().height() < appsAt.height(); }));
    EXPECT_TRUE(showsText(*panel, "player"));
}

// The integration's work, as the application runs it in the background, over a home where no Claude
// program is found: a connect links the command and adds the hooks.
struct SwitchActions final : PanelActions {
    SwitchActions() {
        IntegrationServices s;
        s.status = [this] {
            IntegrationStatus status;
            status.cliLinked = status.claudeCodeHooks = connected.load();
            return status;
        };
        s.connect = [this](const std::string&) {
            connected = true;
            return std::vector<std::string>{
                "CLI: /home/o/.local/bin/tovwelmo \u2192 /opt/tovwelmo",
                "Claude Code CLI not found: MCP server not registered (hooks still "
                "added)",
                "Claude Code: hooks added to /home/o/.claude/settings.json"};
        };
        s.disconnect = [] { return std::vector<std::string>{}; };
        s.logChange = [](bool, const std::vector<std::string>&) {};
        s.background = [this](std::function<void()> work) { workers.emplace_back(std::move(work)); };
        integration_ = std::make_unique<IntegrationSwitch>(s, queue, "/opt/tovwelmo", [this] {
            if (changed) {
                changed();
            }
        });
    }
    ~SwitchActions() override {
        for (auto& worker : workers) {
            worker.join();
        }
    }
    std::optional<IntegrationStatus> integration() const override { return integration_->status(); }
    void refreshIntegration() override { integration_->refresh(); }
    void toggleIntegration() override { integration_->toggle(); }
    bool connecting() const override { return integration_->connecting(); }

    std::atomic<bool> connected = false;
    std::function<void()> changed;
    std::vector<std::thread> workers;
    QtScheduler queue{qApp};
    std::unique_ptr<IntegrationSwitch> integration_;
};

using ConnectionUnderThePointer = OnTheTrayAt;

TEST_P(ConnectionUnderThePointer, TheSectionSaysWhatTheClickDidWhileThePointerStays) {
    if (elsewhere) {
        return;
    }
    SwitchActions actions;
    TrayPanel tray({}, &actions);
    actions.changed = [&] { emit tray.scene->monitor().changed(); };
    ASSERT_EQ(tray.open(*desktop), "");
    QWidget* panel = tray.panel;
    auto button = [&] {
        auto* b = panel->findChild<QPushButton*>("connectButton");
        return b && b->isVisible() ? b : nullptr;
    };
    ASSERT_TRUE(eventually([&] { return button() && showsText(*panel, "Claude не найден"); }));
    QCoreApplication::sendPostedEvents();
    const QRect at = globalRect(*button());

    desktop->click(at.center());
    EXPECT_TRUE(eventually([&] {
        return showsText(*panel,
                         "Подключено: команда tovwelmo и хуки. Нет программы claude: MCP не зарегистрирован");
    })) << "the click's answer waited for the pointer to leave";
    EXPECT_FALSE(showsText(*panel, "Claude не найден"));
    EXPECT_TRUE(globalRect(*panel).contains(QCursor::pos())) << "the pointer left the panel";
}

struct CountedLoginItem final : test_panel::LoginItemOnDisk {
    void setLoginItem(bool enabled) override {
        LoginItemOnDisk::setLoginItem(enabled);
        ++clicks;
    }
    int clicks = 0;
};

using LoginBoxUnderThePointer = OnTheTrayAt;

TEST_P(LoginBoxUnderThePointer, EachClickShowsWhatIsOnDiskAndLeavesTheBoxWhereItWas) {
    if (elsewhere) {
        return;
    }
    CountedLoginItem login;
    login.makeUnwritable();
    TrayPanel tray({}, &login);
    ASSERT_EQ(tray.open(*desktop), "");
    QWidget* panel = tray.panel;
    auto box = [&] { return test_panel::loginBox(*panel); };
    ASSERT_TRUE(eventually([&] { return box() && box()->isVisible(); }));
    QCoreApplication::sendPostedEvents();
    const QRect at = globalRect(*box());

    desktop->moveTo(at.center());
    for (int click = 1; click <= 3; ++click) {
        SCOPED_TRACE(click);
        clickHere();
        ASSERT_TRUE(eventually([&] { return login.clicks == click; })) << "the click did not reach the box";
        EXPECT_TRUE(eventually([&] { return showsText(*panel, "не удалось записать"); }));
        QCoreApplication::sendPostedEvents();
        EXPECT_FALSE(box()->isChecked()) << "the box was ticked with no autostart entry on disk";
        EXPECT_FALSE(login.entryExists());
        EXPECT_EQ(globalRect(*box()), at) << "the box moved from under the pointer";
    }

    // Closed, and opened again by a click on the tray item.
    panel->hide();
    ASSERT_EQ(tray.open(*desktop), "");
    ASSERT_TRUE(eventually([&] { return box() && box()->isVisible(); }));
    EXPECT_FALSE(box()->isChecked()) << "the box came back ticked";
}

std::string edgeName(const ::testing::TestParamInfo<const char*>& info) {
    return info.param;
}

INSTANTIATE_TEST_SUITE_P(Trays, PagesUnderThePointer, ::testing::Values("top"), edgeName);
INSTANTIATE_TEST_SUITE_P(Trays, ConnectionUnderThePointer, ::testing::Values("top"), edgeName);
INSTANTIATE_TEST_SUITE_P(Trays, LoginBoxUnderThePointer, ::testing::Values("top", "bottom"), edgeName);

} // namespace
