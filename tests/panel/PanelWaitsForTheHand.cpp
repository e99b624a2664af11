// The menu panel while the owner's hand is on it: a line whose longer text would make the panel
// taller keeps its text and height until the pointer leaves while the other figures follow, every
// page shows each sample in the rows it has, and a rebuild (a new palette) waits for an open menu
// of the panel to close instead of taking the menu with it. The answer to a click shows at once and
// leaves what was clicked where it was.

#include "LoginItemOnDisk.hpp"
#include "PanelPages.hpp"
#include "Tovik_Welmo/maintenance/model/SelfUpdater.hpp"
#include "core/common/Executor.hpp"
#include "tests/monitor/Snapshots.hpp"

#include <QCheckBox>
#include <QCursor>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QWindow>
#include <algorithm>
#include <map>

using namespace welmo;
using namespace welmo::test_panel;

namespace {

struct HandActions final : LoginItemOnDisk {
    SelfUpdater* selfUpdater() const override { return updater; }
    std::optional<IntegrationStatus> integration() const override { return status; }
    bool connecting() const override { return busy; }
    void toggleIntegration() override {
        if (onToggle) {
            onToggle();
        }
    }
    SelfUpdater* updater = nullptr;
    std::optional<IntegrationStatus> status;
    bool busy = false;
    std::function<void()> onToggle;
};

// The panel shown on its own, on a monitor whose next sample (and action log) the test sets; a
// normal window at the top-left corner, or the popup a tray item at `tray` opens.
struct HandRig {
    explicit HandRig(SelfUpdater* updater = nullptr, std::optional<QRect> tray = std::nullopt) {
        test_panel::app();
        actions.updater = updater;
        next->metrics = test_snapshots::quietMachine();
        next->assessment.reasonsRu = {"процессор занят"};
        auto services = MonitorServices::inert();
        services.sample = [next = next] { return *next; };
        services.sleep = [](double) {};
        services.embeddedCLI = "/opt/tovik-welmo/tovwelmo";
        // The store hands the newest first.
        services.readActions = [log = log](size_t limit) {
            std::vector<WelmoStore::Action> newest(log->rbegin(), log->rend());
            newest.resize(std::min(limit, newest.size()));
            return newest;
        };
        monitor = MonitorCore::preview(std::move(services));
        panel = std::make_unique<MenuPanel>(*monitor, settings, actions, tray.has_value());
        view = &panel->view();
        if (tray) {
            panel->showAt(*tray);
        } else {
            panel->move(0, 0);
            panel->show();
        }
        test::eventually([&] { return panel->windowHandle() && panel->windowHandle()->isExposed(); });
        settle();
    }
    ~HandRig() { panel->hide(); }
    // The layouts done with what the last change set going.
    void settle() {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    }
    void sample() {
        monitor->previewSample(1);
        monitor->rereadActions();
        view->monitorChanged();
        settle();
    }
    QLabel* reasons() const { return view->findChild<QLabel*>("reasons"); }
    // The pointer put on a point of the panel, or well off it.
    void pointAt(QPoint inView) {
        QCursor::setPos(view->mapToGlobal(inView));
        ASSERT_TRUE(
            test::eventually([&] { return view->rect().contains(view->mapFromGlobal(QCursor::pos())); }));
    }
    void pointAway() { QCursor::setPos(view->mapToGlobal(QPoint(view->width() + 40, view->height() + 40))); }
    // The names the programs' rows show from the top, the rows one under the other; a row's room
    // left empty above a row reads as "(empty)".
    std::vector<std::string> programRows() const {
        std::vector<QWidget*> rows;
        for (auto* row : view->findChildren<QWidget*>("programRow")) {
            if (row->isVisible()) {
                rows.push_back(row);
            }
        }
        auto top = [&](QWidget* row) { return row->mapTo(view, QPoint(0, 0)).y(); };
        std::sort(rows.begin(), rows.end(), [&](QWidget* a, QWidget* b) { return top(a) < top(b); });
        std::vector<std::string> names;
        for (size_t i = 0; i < rows.size(); ++i) {
            if (i > 0 && top(rows[i]) - (top(rows[i - 1]) + rows[i - 1]->height()) >= rows[i - 1]->height()) {
                names.push_back("(empty)");
            }
            auto* name = rows[i]->findChild<QLabel*>("name");
            names.push_back(name ? name->text().toStdString() : "?");
        }
        return names;
    }
    // Whether a label on screen holds the text.
    bool shows(const std::string& text) const {
        for (auto* label : view->findChildren<QLabel*>()) {
            if (label->isVisible() && label->text().contains(QString::fromStdString(text))) {
                return true;
            }
        }
        return false;
    }

    std::shared_ptr<WelmoSnapshot> next = std::make_shared<WelmoSnapshot>();
    std::shared_ptr<std::vector<WelmoStore::Action>> log =
        std::make_shared<std::vector<WelmoStore::Action>>();
    platform::fake::MemoryUserDefaults store;
    Settings settings{store};
    HandActions actions;
    std::unique_ptr<MonitorCore> monitor;
    std::unique_ptr<MenuPanel> panel;
    MenuView* view = nullptr;
};

TEST(PanelUnderTheHand, ALongerLineWaitsForThePointerToLeave) {
    HandRig rig;
    const QSize before = rig.view->size();
    QCursor::setPos(rig.view->mapToGlobal(rig.view->rect().center()));
    ASSERT_TRUE(
        test::eventually([&] { return rig.view->rect().contains(rig.view->mapFromGlobal(QCursor::pos())); }));

    // Long enough to wrap past the two lines kept for the reasons.
    const std::string longer =
        "процессор занят: 97% и нагрузка 31.5 на 8 ядер · память почти вся занята · своп "
        "растёт · диск почти полон · температура высокая";
    rig.next->assessment.reasonsRu = {longer};
    rig.sample();
    EXPECT_EQ(rig.view->size(), before) << "the panel changed height under the pointer";
    EXPECT_EQ(rig.reasons()->text().toStdString(), "процессор занят");

    QCursor::setPos(rig.view->mapToGlobal(QPoint(rig.view->width() + 40, rig.view->height() + 40)));
    ASSERT_TRUE(test::eventually([&] { return rig.reasons()->text().toStdString() == longer; }))
        << "what waited never showed once the pointer left";
    rig.settle();
    EXPECT_GT(rig.view->height(), before.height());
}

// While a change of height or shape waits, the figures that keep their room still follow.
TEST(PanelUnderTheHand, TheFiguresFollowWhileAChangeWaits) {
    const std::vector<std::pair<const char*, std::function<void(WelmoSnapshot&)>>> waiting = {
        {"a longer reasons line",
         [](WelmoSnapshot& s) {
             s.assessment.reasonsRu = {"процессор занят: 97% и нагрузка 31.5 на 8 ядер · память почти вся "
                                       "занята · своп растёт · диск почти полон · температура высокая"};
         }},
        {"a program that comes",
         [](WelmoSnapshot& s) {
             s.apps = {{"Mail", "/usr/lib/mail", std::nullopt, 40, 1, 12, 1 << 30, ProcessCategory::userApp}};
         }},
    };
    for (const auto& [what, change] : waiting) {
        SCOPED_TRACE(what);
        HandRig rig;
        const QSize before = rig.view->size();
        QCursor::setPos(rig.view->mapToGlobal(rig.view->rect().center()));
        ASSERT_TRUE(test::eventually(
            [&] { return rig.view->rect().contains(rig.view->mapFromGlobal(QCursor::pos())); }));
        change(*rig.next);
        rig.sample();
        ASSERT_EQ(rig.view->size(), before) << "the panel changed height under the pointer";

        // The pointer rests on the panel while the load changes, sample after sample.
        for (double usage : {0.87, 0.42}) {
            rig.next->metrics.cpu.usage = usage;
            rig.sample();
            const QString figure = QString::number(int(usage * 100)) + "%";
            bool shown = false;
            for (auto* label : rig.view->findChildren<QLabel*>()) {
                shown = shown || (label->isVisible() && label->text().startsWith(figure));
            }
            EXPECT_TRUE(shown) << "the processor's figure stood still at " << usage;
            EXPECT_EQ(rig.view->size(), before);
        }
        auto* programs = rig.view->findChild<QWidget*>("heavyPrograms");
        EXPECT_FALSE(programs && programs->isVisible()) << "the new section came under the pointer";
    }
}

// A newer release found while the pointer is on the panel: its banner would push the rest down.
TEST(PanelUnderTheHand, TheUpdateBannerWaitsForThePointerToLeave) {
    platform::fake::MemoryUserDefaults store;
    Settings settings(store);
    InlineExecutor queue;
    SelfUpdaterServices services;
    services.now = [] { return Clock::now(); };
    services.background = [](std::function<void()>) {};
    services.version = [] { return AppVersion{"2.0", "200"}; };
    services.bundlePath = [] { return std::string("/opt/tovik-welmo"); };
    SelfUpdater updater(services, settings, queue);
    HandRig rig(&updater);
    auto banner = [&] { return rig.view->findChild<QWidget*>("updateBanner"); };
    ASSERT_TRUE(banner() && banner()->isHidden());
    const QSize before = rig.view->size();
    QCursor::setPos(rig.view->mapToGlobal(rig.view->rect().center()));
    ASSERT_TRUE(
        test::eventually([&] { return rig.view->rect().contains(rig.view->mapFromGlobal(QCursor::pos())); }));

    updater.setAvailable(
        SelfUpdate::Release{"2.1", "210", "https://example.com/TovikWelmo-2.1.tar", std::string(64, 'a')});
    rig.settle();
    EXPECT_TRUE(banner()->isHidden()) << "the banner came under the pointer";
    EXPECT_EQ(rig.view->size(), before) << "the panel changed height under the pointer";

    QCursor::setPos(rig.view->mapToGlobal(QPoint(rig.view->width() + 40, rig.view->height() + 40)));
    ASSERT_TRUE(test::eventually([&] { return banner() && banner()->isVisible(); }))
        << "the banner never showed once the pointer left";
    rig.settle();
    EXPECT_GT(rig.view->height(), before.height());
}

TEST(PanelUnderTheHand, ARebuildWaitsForAnOpenMenuToClose) {
    HandRig rig;
    QCursor::setPos(rig.view->mapToGlobal(QPoint(rig.view->width() + 40, rig.view->height() + 40)));
    auto* button = rig.view->findChild<QToolButton*>("servicesMenu");
    ASSERT_TRUE(button);
    button->click();
    QPointer<QMenu> menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_TRUE(menu && menu->isVisible());
    const int built = rig.view->builds();

    // The desktop turns dark while the menu is open.
    QPalette dark = rig.view->palette();
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
    rig.view->setPalette(dark);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(menu && menu->isVisible()) << "the menu went with the panel's old content";
    EXPECT_EQ(rig.view->builds(), built);

    menu->hide();
    EXPECT_TRUE(test::eventually([&] { return rig.view->builds() == built + 1; }))
        << "the panel was never built in the new palette";
}

// The pointer rests on the header while the machine changes: each page shows the sample in the rows
// it has; a list shows the records it has now in its places, no place left empty above another and
// none showing a record that went; what would change the panel's height waits until the pointer
// leaves.
TEST(PanelUnderTheHand, EveryPageShowsEachSampleInTheRowsItHas) {
    using Log = std::vector<WelmoStore::Action>;
    struct Case {
        const char* what;
        MenuPage page;
        std::function<void(WelmoSnapshot&, Log&)> before, after;
        std::vector<std::string> shown; // on screen after the sample
        std::vector<std::string> gone;  // no longer on screen
        std::vector<std::string> waits; // on screen once the pointer has left
        // The symbols of the system page's rows after the sample, by row.
        std::map<std::string, std::string> symbols = {};
        // The programs' rows after the sample, from the top.
        std::vector<std::string> programs = {};
    };
    const Case cases[] = {
        {"the system page: the disk's rate, and the zombies that went",
         MenuPage::system,
         [](WelmoSnapshot& s, Log&) {
             s.sensors = SensorReport{};
             s.sensors->diskWriteBytesPerSec = 13.6 * 1048576;
             s.zombies = ZombieReport{2, {{77, "make", 2}}};
         },
         [](WelmoSnapshot& s, Log&) {
             s.sensors->diskWriteBytesPerSec = 0.2 * 1048576;
             s.zombies = ZombieReport{};
         },
         {"запись 0,2 МБ/с"},
         {"запись 13,6 МБ/с", "Процессов-зомби"},
         {}},
        {"the system page: the battery that starts charging, its symbol with it",
         MenuPage::system,
         [](WelmoSnapshot& s, Log&) {
             s.sensors = SensorReport{};
             s.sensors->battery = SensorReport::Battery{.percent = 40, .minutesLeft = 95};
         },
         [](WelmoSnapshot& s, Log&) {
             s.sensors->battery = SensorReport::Battery{.percent = 41, .charging = true, .onAC = true};
         },
         {"Батарея 41% · заряжается"},
         {"Батарея 40%", "осталось 1 ч 35 мин"},
         {},
         {{"battery", "battery.100.bolt"}}},
        {"the apps page: each row's own figures, a program that went and one that comes",
         MenuPage::apps,
         [](WelmoSnapshot& s, Log&) {
             s.apps = {test_snapshots::app("firefox", 44, 1u << 30),
                       test_snapshots::app("mail", 12, 1u << 30)};
             s.aiTasks = {test_snapshots::sample(3101, "cargo", ProcessCategory::aiTask, 56, 300000000)};
         },
         [](WelmoSnapshot& s, Log&) {
             s.apps = {test_snapshots::app("player", 60, 1u << 30),
                       test_snapshots::app("firefox", 75, 1u << 30)};
             s.aiTasks[0].cpuPercent = 90;
         },
         {"75%  ", "90%  ", "60%  "},
         {"44%  ", "56%  ", "mail"},
         {},
         {},
         {"player", "firefox"}},
        {"the apps page: a program in the middle of the list that ends, and the last one",
         MenuPage::apps,
         [](WelmoSnapshot& s, Log&) {
             s.apps = {test_snapshots::app("firefox", 44, 1u << 30),
                       test_snapshots::app("mail", 12, 1u << 30), test_snapshots::app("player", 9, 1u << 30),
                       test_snapshots::app("notes", 3, 1u << 30)};
         },
         [](WelmoSnapshot& s, Log&) {
             s.apps = {test_snapshots::app("firefox", 45, 1u << 30),
                       test_snapshots::app("player", 8, 1u << 30)};
         },
         {"45%  ", "8%  "},
         {"mail", "notes"},
         {},
         {},
         {"firefox", "player"}},
        {"the load page: heavy programs that change places",
         MenuPage::load,
         [](WelmoSnapshot& s, Log&) {
             s.apps = {test_snapshots::app("firefox", 31, 1u << 30),
                       test_snapshots::app("mail", 23, 1u << 30)};
         },
         [](WelmoSnapshot& s, Log&) {
             s.apps = {test_snapshots::app("mail", 47, 1u << 30),
                       test_snapshots::app("firefox", 38, 1u << 30)};
         },
         {"47%  ", "38%  "},
         {"31%  ", "23%  "},
         {},
         {},
         {"mail", "firefox"}},
        {"the load page: a heavy program that ends",
         MenuPage::load,
         [](WelmoSnapshot& s, Log&) {
             s.apps = {test_snapshots::app("firefox", 31, 1u << 30),
                       test_snapshots::app("mail", 23, 1u << 30),
                       test_snapshots::app("player", 12, 1u << 30)};
         },
         [](WelmoSnapshot& s, Log&) {
             s.apps = {test_snapshots::app("firefox", 33, 1u << 30),
                       test_snapshots::app("player", 14, 1u << 30)};
         },
         {"33%  ", "14%  "},
         {"mail"},
         {},
         {},
         {"firefox", "player"}},
        {"the log page: an entry that comes to a full journal",
         MenuPage::log,
         [](WelmoSnapshot&, Log& log) {
             for (int i = 0; i < 12; ++i) {
                 log.push_back({Clock::now(), "owner", "declined", 0, "p" + std::to_string(i), ""});
             }
         },
         [](WelmoSnapshot&, Log& log) {
             log.push_back({Clock::now(), "owner", "declined", 0, "p12", ""});
         },
         {"Оставлено: p12"},
         {"Оставлено: p0"},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HandRig rig;
        rig.pointAway();
        c.before(*rig.next, *rig.log);
        rig.settings.setInteger(SettingsKeys::menuPage, int64_t(c.page));
        rig.sample();
        const QSize before = rig.view->size();
        rig.pointAt(QPoint(rig.view->width() / 2, 20));

        c.after(*rig.next, *rig.log);
        rig.sample();
        for (const auto& text : c.shown) {
            EXPECT_TRUE(rig.shows(text)) << "\"" << text << "\" stood still under the pointer";
        }
        for (const auto& text : c.gone) {
            EXPECT_FALSE(rig.shows(text)) << "\"" << text << "\" stayed after it had gone";
        }
        for (const auto& text : c.waits) {
            EXPECT_FALSE(rig.shows(text)) << "\"" << text << "\" came under the pointer";
        }
        for (const auto& [row, symbol] : c.symbols) {
            std::string shown;
            for (auto* w : rig.view->findChildren<QWidget*>("iconRow")) {
                if (w->isVisible() && w->property("rowId").toString() == QString::fromStdString(row)) {
                    shown = w->findChild<QLabel*>("symbol")->property("symbol").toString().toStdString();
                }
            }
            EXPECT_EQ(shown, symbol) << "the " << row << " row's symbol";
        }
        if (!c.programs.empty()) {
            EXPECT_EQ(rig.programRows(), c.programs);
        }
        EXPECT_EQ(rig.view->size(), before) << "the panel changed height under the pointer";

        rig.pointAway();
        for (const auto& text : c.waits) {
            EXPECT_TRUE(test::eventually([&] { return rig.shows(text); }))
                << "\"" << text << "\" never came once the pointer left";
        }
    }
}

// A line deep inside the page, in holders within holders, measured as the header's are: one whose
// new text keeps its room shows at once under the pointer, one that would take a second line waits
// with the panel's height until the pointer leaves.
TEST(PanelUnderTheHand, ALineDeepInThePageWaitsOnlyWhenItWouldGrow) {
    struct Case {
        const char* what;
        std::string name;
        bool atOnce;
    };
    const Case cases[] = {
        {"a name as short", "q11", true},
        {"a name long enough for a second line",
         "очень-длинное-имя-программы-которое-не-помещается-в-одну-строку-журнала-никак", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HandRig rig;
        rig.pointAway();
        for (int i = 0; i < 12; ++i) {
            rig.log->push_back({Clock::now(), "owner", "declined", 0, "p" + std::to_string(i), ""});
        }
        rig.settings.setInteger(SettingsKeys::menuPage, int64_t(MenuPage::log));
        rig.sample();
        ASSERT_TRUE(rig.shows("Оставлено: p11"));
        const QSize before = rig.view->size();
        rig.pointAt(QPoint(rig.view->width() / 2, 20));

        rig.log->back().name = c.name;
        rig.sample();
        EXPECT_EQ(rig.shows("Оставлено: " + c.name), c.atOnce);
        EXPECT_EQ(rig.view->size(), before) << "the panel changed height under the pointer";

        rig.pointAway();
        EXPECT_TRUE(test::eventually([&] { return rig.shows("Оставлено: " + c.name); }))
            << "the new text never came once the pointer left";
        rig.settle();
        EXPECT_EQ(rig.view->height() > before.height(), !c.atOnce);
    }
}

// The connection's button clicked with the pointer staying on it: the section says what the click
// did as soon as it is done.
TEST(PanelUnderTheHand, TheConnectionSaysAtOnceWhatTheClickDid) {
    HandRig rig;
    rig.pointAway();
    rig.actions.status = IntegrationStatus{};
    rig.view->refresh();
    rig.settle();
    auto button = [&] { return rig.view->findChild<QPushButton*>("connectButton"); };
    ASSERT_TRUE(button());
    ASSERT_TRUE(rig.shows("Claude не найден"));
    rig.pointAt(button()->mapTo(rig.view, button()->rect().center()));
    // As the owner's panels run it: the change starts at the click, its result comes when it is done.
    rig.actions.onToggle = [&] {
        rig.actions.busy = true;
        rig.view->monitorChanged();
    };
    button()->click();
    rig.settle();
    EXPECT_FALSE(button()->isEnabled()) << "the button took a second click while the change ran";
    IntegrationStatus done;
    done.cliLinked = true;
    done.claudeCodeHooks = true;
    rig.actions.status = done;
    rig.actions.busy = false;
    rig.view->monitorChanged();
    rig.settle();
    EXPECT_TRUE(
        rig.shows("Подключено: команда tovwelmo и хуки. Нет программы claude: MCP не зарегистрирован"));
    EXPECT_FALSE(rig.shows("Claude не найден"));
    EXPECT_TRUE(button()->isEnabled());
    EXPECT_TRUE(rig.view->rect().contains(rig.view->mapFromGlobal(QCursor::pos())));
}

// The connect's answer comes while the owner has gone on to the services menu, which lies over the
// connection section: the panel keeps its size under the menu, and shows the answer at the first
// sample after the menu has closed, the pointer still on the panel.
TEST(PanelUnderTheHand, TheConnectionsAnswerWaitsForAnOpenMenu) {
    HandRig rig;
    rig.pointAway();
    rig.actions.status = IntegrationStatus{};
    rig.view->refresh();
    rig.settle();
    ASSERT_TRUE(rig.shows("Claude не найден"));
    auto* button = rig.view->findChild<QToolButton*>("servicesMenu");
    ASSERT_TRUE(button);
    rig.pointAt(button->mapTo(rig.view, button->rect().center()));
    button->click();
    QPointer<QMenu> menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_TRUE(menu && menu->isVisible());
    const QSize size = rig.view->size();

    IntegrationStatus done;
    done.cliLinked = true;
    done.claudeCodeHooks = true;
    rig.actions.status = done;
    rig.view->monitorChanged();
    rig.settle();
    EXPECT_TRUE(menu && menu->isVisible());
    EXPECT_EQ(rig.view->size(), size) << "the panel changed its size under the open menu";
    EXPECT_TRUE(rig.shows("Claude не найден")) << "the section changed under the open menu";

    menu->hide();
    rig.settle();
    rig.sample();
    EXPECT_TRUE(rig.view->rect().contains(rig.view->mapFromGlobal(QCursor::pos())));
    EXPECT_TRUE(
        rig.shows("Подключено: команда tovwelmo и хуки. Нет программы claude: MCP не зарегистрирован"));
}

// "Запускать при входе" where the autostart folder cannot be written, clicked again and again with
// the pointer on it, the tray along the top or the bottom: the box says what the disk holds each
// time and after the panel opens again, and the line that says why stays clear of the box.
TEST(PanelUnderTheHand, TheLoginBoxSaysWhatIsOnDiskAndStaysUnderThePointer) {
    for (const auto& [edge, tray] :
         {std::pair{"top", QRect(1200, 0, 24, 24)}, std::pair{"bottom", QRect(1200, 1000, 24, 24)}}) {
        SCOPED_TRACE(edge);
        HandRig rig(nullptr, tray);
        rig.actions.makeUnwritable();
        auto box = [&] { return test_panel::loginBox(*rig.view); };
        auto problem = [&] {
            auto* line = rig.view->findChild<QLabel*>("loginItemProblem");
            return line && line->isVisible() ? line->text().toStdString() : std::string();
        };
        ASSERT_TRUE(box());
        ASSERT_FALSE(box()->isChecked());
        const QRect at(box()->mapToGlobal(QPoint(0, 0)), box()->size());
        rig.pointAt(box()->mapTo(rig.view, box()->rect().center()));
        for (int click = 1; click <= 3; ++click) {
            SCOPED_TRACE(click);
            box()->click();
            rig.settle();
            EXPECT_FALSE(box()->isChecked());
            EXPECT_FALSE(rig.actions.entryExists());
            EXPECT_EQ(problem(), "Запуск при входе не включён: не удалось записать " + rig.actions.folder +
                                     "/tovik-welmo.desktop");
            EXPECT_EQ(QRect(box()->mapToGlobal(QPoint(0, 0)), box()->size()), at)
                << "the box moved from under the pointer";
        }
        rig.panel->hide();
        rig.panel->showAt(tray);
        rig.settle();
        EXPECT_FALSE(box()->isChecked()) << "the box came back ticked";

        // A folder it can write in: the click takes, the line goes.
        rig.actions.makeWritable();
        box()->click();
        rig.settle();
        EXPECT_TRUE(box()->isChecked());
        EXPECT_TRUE(rig.actions.entryExists());
        EXPECT_EQ(problem(), "");
        // Removed while the panel was closed: opened again, the box is clear.
        rig.panel->hide();
        std::filesystem::remove(rig.actions.folder + "/tovik-welmo.desktop");
        rig.panel->showAt(tray);
        rig.settle();
        EXPECT_FALSE(box()->isChecked());
    }
}

} // namespace
