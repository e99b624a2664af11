// The system and apps pages on the rich fixture snapshot, offscreen: what each shows, what the
// owner's clicks ask for, and the fan block through the helper's states.

#include "PanelPages.hpp"
#include "Tovik_Welmo/shell/ui/QtScheduler.hpp"
#include "tests/ui/QtApp.hpp"

#include <QPushButton>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <thread>

using namespace welmo;
using namespace welmo::test_panel;
using Case = FanController::HelperState::Case;

namespace {

// Every test shares the one test application and a scheduler built on it, and each PagesRig is
// handed that scheduler.
struct Pages : ::testing::Test {
    QApplication& app = test_panel::app();
    QtScheduler main{&app};
};

int rowPid(QWidget* row) {
    // The row carries its pid as a dynamic property. A row without that property reads as 0,
    // because QVariant::toInt gives 0 when it cannot convert.
    return row->property("pid").toInt();
}

// What a tooltip reads on screen: Qt renders one that looks like markup as rich text.
std::string tipAsRead(const QString& tip) {
    // Text that does not look like markup is shown as written. Anything else is parsed as HTML and
    // reduced to its plain text, so the expectations compare what the owner would actually read
    // rather than the raw tooltip string.
    if (!Qt::mightBeRichText(tip)) {
        return tip.toStdString();
    }
    QTextDocument document;
    document.setHtml(tip);
    return document.toPlainText().toStdString();
}

} // namespace

TEST_F(Pages, NoPageIsEmpty) {
    // Every page the pager offers must open with a nonzero height and at least one child widget.
    PagesRig rig(main, richSnapshot());
    for (MenuPage page : kPagerPages) {
        rig.open(page);
        ASSERT_TRUE(rig.page());
        EXPECT_GT(rig.page()->sizeHint().height(), 0) << pageTitle(page);
        EXPECT_FALSE(rig.page()->findChildren<QWidget*>().isEmpty()) << pageTitle(page);
    }
}

TEST_F(Pages, AppsPageListsWhatWeighsAndAsksForTheOwnersActions) {
    PagesRig rig(main, richSnapshot());
    rig.open(MenuPage::apps);
    auto longRows = rig.all("longRunningRow");
    // The rich fixture holds three long-running entries. Only the first, the AI task, carries a
    // stop button.
    ASSERT_EQ(longRows.size(), 3u);
    EXPECT_EQ(longRows[1]->findChild<QLabel*>("name")->text(), "Firefox") << "the program's name";
    EXPECT_EQ(longRows[1]->findChild<QLabel*>("figures")->text(), "87% · 32 мин");
    // Only the AI task among them can be stopped.
    EXPECT_TRUE(longRows[0]->findChild<QToolButton*>("stopButton"));
    EXPECT_FALSE(longRows[1]->findChild<QToolButton*>("stopButton"));
    EXPECT_FALSE(longRows[2]->findChild<QToolButton*>("stopButton"));

    auto programs = rig.find("programs")->findChildren<QWidget*>("programRow");
    // The programs list is capped at six rows, and the quit buttons below alternate in the
    // fixture's order.
    ASSERT_EQ(programs.size(), 6) << "the first six, whatever their category";
    std::vector<bool> quits;
    for (auto* row : programs) {
        quits.push_back(row->findChild<QToolButton*>("quitButton") != nullptr);
    }
    EXPECT_EQ(quits, (std::vector<bool>{true, false, true, false, true, false}));
    EXPECT_EQ(programs[1]->findChild<QLabel*>("figures")->text(), "38%  1,2 ГБ");

    auto tasks = rig.all("aiTaskRow");
    ASSERT_EQ(tasks.size(), 3u) << "the quiet sleep is left out";
    EXPECT_EQ((std::vector<int>{rowPid(tasks[0]), rowPid(tasks[1]), rowPid(tasks[2])}),
              (std::vector<int>{3101, 3102, 3104}));
    EXPECT_EQ(tasks[0]->findChild<QLabel*>("pid")->text(), "pid 3101");
    EXPECT_EQ(tasks[0]->findChild<QLabel*>("name")->toolTip(), "cargo build --release -j 10");

    // Each click is recorded in rig.actions rather than carried out. The stops are listed in click
    // order: the task row's pid 3102 first, then pid 3101 from the first long-running row.
    programs[2]->findChild<QToolButton*>("quitButton")->click();
    tasks[1]->findChild<QToolButton*>("stopButton")->click();
    longRows[0]->findChild<QToolButton*>("stopButton")->click();
    rig.find<QToolButton>("uninstallLink")->click();
    rig.find<QToolButton>("updatesLink")->click();
    ASSERT_EQ(rig.actions.quits.size(), 1u);
    EXPECT_EQ(rig.actions.quits[0].bundlePath, "/usr/share/code");
    EXPECT_FALSE(rig.actions.quits[0].force);
    EXPECT_EQ(rig.actions.stops, (std::vector<int32_t>{3102, 3101}));
    EXPECT_EQ(rig.actions.uninstalls, 1);
    EXPECT_EQ(rig.actions.updates, 1);
}

// Any program names itself and its arguments: the rows keep one line each and show markup as
// written, in the row and in its tooltip.
TEST_F(Pages, NamesAndCommandLinesOfOtherProgramsShowAsWritten) {
    WelmoSnapshot snapshot = richSnapshot();
    ASSERT_FALSE(snapshot.apps.empty());
    ASSERT_FALSE(snapshot.aiTasks.empty());
    // The newline becomes U+FFFD so that the row keeps to one line. The tags stay as literal text,
    // because the label is plain text.
    snapshot.apps[0].name = "Update\nrequired: <b>call</b>";
    // The escape character is replaced by U+FFFD, while the printable "[31m" after it is kept.
    snapshot.aiTasks[0].name = "node\x1b[31m";
    // The arguments appear only in the tooltip. Reading it back literally shows that the img tag
    // was escaped and never rendered as an image.
    snapshot.aiTasks[0].arguments = "<img src=\"/etc/hostname\"> node run.js";
    PagesRig rig(main, snapshot);
    rig.open(MenuPage::apps);
    auto* program =
        rig.find("programs")->findChildren<QWidget*>("programRow").front()->findChild<QLabel*>("name");
    EXPECT_EQ(program->text().toStdString(), "Update\uFFFDrequired: <b>call</b>");
    EXPECT_EQ(program->textFormat(), Qt::PlainText);
    EXPECT_EQ(tipAsRead(program->toolTip()), "Update\uFFFDrequired: <b>call</b>");
    auto* task = rig.all("aiTaskRow").front()->findChild<QLabel*>("name");
    EXPECT_EQ(task->text().toStdString(), "node\uFFFD[31m");
    EXPECT_EQ(tipAsRead(task->toolTip()), "<img src=\"/etc/hostname\"> node run.js");

    // A connection must exist, so that the system page has a row whose name can be replaced with
    // markup.
    ASSERT_TRUE(snapshot.sensors && snapshot.sensors->connections && !snapshot.sensors->connections->empty());
    snapshot.sensors->connections->front().bsdName = "<i>wg0</i>";
    PagesRig system(main, snapshot);
    system.open(MenuPage::system);
    bool found = false;
    for (auto* row : system.all("iconRow")) {
        if (row->property("rowId").toString() == "<i>wg0</i>") {
            found = true;
            // rfind with a start position of 0 tests that the tooltip, as read, begins with the
            // literal name.
            EXPECT_EQ(tipAsRead(row->toolTip()).rfind("<i>wg0</i>", 0), 0u) << row->toolTip().toStdString();
        }
    }
    EXPECT_TRUE(found);
}

TEST_F(Pages, AnEmptySnapshotStillOffersTheWindows) {
    // With no apps, no AI tasks and no long-running entry, all three sections drop out, but the
    // uninstall and updates links stay.
    WelmoSnapshot bare = richSnapshot();
    bare.apps.clear();
    bare.aiTasks.clear();
    bare.longCPU.reset();
    PagesRig rig(main, bare);
    rig.open(MenuPage::apps);
    EXPECT_FALSE(rig.find("longRunning"));
    EXPECT_FALSE(rig.find("programs"));
    EXPECT_FALSE(rig.find("aiTasks"));
    EXPECT_TRUE(rig.find("uninstallLink"));
    EXPECT_TRUE(rig.find("updatesLink"));
}

TEST_F(Pages, SystemPageShowsEveryRowThenTheFans) {
    // The daemon status is set to enabled, which yields eleven rows with the two fan rows last,
    // followed by the preset picker and the beta note.
    PagesRig rig(main, richSnapshot(), platform::DaemonStatus::enabled);
    rig.open(MenuPage::system);
    auto texts = rig.rowTexts();
    ASSERT_EQ(texts.size(), 11u);
    EXPECT_EQ(texts[0], "Процессор 91 °C (макс. 98 °C) · GPU 74 °C, 37%");
    EXPECT_EQ(texts[1], "Потребление: 87,3 Вт · от батареи");
    EXPECT_EQ(texts[2], "Батарея 64% · осталось 1 ч 35 мин · состояние 88% · циклов: 412");
    EXPECT_EQ(texts[3], "Wi-Fi · 1,2 Гбит/с · Wi-Fi 6, 5 ГГц, сигнал хороший · ↓ 2,4 ↑ 0,3 МБ/с · основное");
    EXPECT_EQ(texts[5], "VPN · ↓ 0,0 ↑ 0,0 МБ/с");
    EXPECT_EQ(texts[7], "Процессов-зомби: 5 · больше всего у claude (3)");
    EXPECT_EQ(texts[8], "Работает 52 ч 3 мин · ThinkPad P1 Gen 6 · Intel Core i9-13900H");
    EXPECT_EQ(texts[9], "Вентилятор 1: 5234 об/мин (1200–6000) · вручную");
    EXPECT_EQ(texts[10], "Вентилятор 2: 4120 об/мин (0–5000)");
    ASSERT_TRUE(rig.find("presetPicker"));
    EXPECT_TRUE(rig.find("betaNote"));
    EXPECT_FALSE(rig.find("pingHelper")) << "only with the debug setting";

    WelmoSnapshot none = richSnapshot();
    // Without any sensor report the system page shows no rows, the fan rows included.
    none.sensors.reset();
    PagesRig empty(main, none);
    empty.open(MenuPage::system);
    EXPECT_TRUE(empty.rowTexts().empty()) << "not even the fans";
}

TEST_F(Pages, FanBlockWalksEnableApprovalAndPresets) {
    PagesRig rig(main, richSnapshot());
    // Registering leaves the service waiting for approval, so the enable button must give way to
    // the approval button. That change comes asynchronously, hence the wait.
    rig.service->afterRegister = platform::DaemonStatus::requiresApproval;
    rig.open(MenuPage::system);
    auto* enable = rig.find<QPushButton>("enableFans");
    ASSERT_TRUE(enable);
    EXPECT_EQ(enable->text(), "Включить управление вентиляторами (бета)…");
    enable->click();
    EXPECT_EQ(rig.service->registrations, 1);
    ASSERT_TRUE(test_ui::waitFor([&] { return rig.find("openApproval") != nullptr; }));
    EXPECT_FALSE(rig.find("enableFans"));
    int opened = rig.service->approvalsOpened; // registering opens it once by itself
    rig.find<QPushButton>("openApproval")->click();
    EXPECT_EQ(rig.service->approvalsOpened, opened + 1);
    EXPECT_EQ(rig.fans().helper().kind, Case::needsApproval) << "opening the settings changes nothing here";

    // The owner allows the helper: the block notices without a new sample.
    rig.service->current = platform::DaemonStatus::enabled;
    ASSERT_TRUE(test_ui::waitFor([&] { return rig.find("presetPicker") != nullptr; }, 30000));
    auto* boost = rig.find<QPushButton>("preset-boost");
    ASSERT_TRUE(boost);
    EXPECT_TRUE(rig.find<QPushButton>("preset-auto")->isChecked());
    boost->click();
    // Boost sends one manual command per fan. Both speeds sit at 60% of each fan's range: 1200 +
    // 0.6 × 4800 = 4080 for fan 0, and 0.6 × 5000 = 3000 for fan 1.
    ASSERT_TRUE(test_ui::waitFor([&] { return rig.helper.callsOf("setFan").size() == 2; }));
    auto calls = rig.helper.callsOf("setFan");
    EXPECT_EQ(calls[0], (testing_fan::HelperCall{"setFan", 0, "manual", 4080}));
    EXPECT_EQ(calls[1], (testing_fan::HelperCall{"setFan", 1, "manual", 3000}));
    ASSERT_TRUE(test_ui::waitFor([&] {
        auto* b = rig.find<QPushButton>("preset-boost");
        return b && b->isChecked();
    }));
    // A manual preset keeps the heartbeat running.
    EXPECT_TRUE(rig.fans().heartbeatRunning());
}

TEST_F(Pages, ThePanelKeepsRunningWhileTheOwnerAuthorizesTheFanHelper) {
    // Registering waits for the owner's answer to pkexec, here for the test's release.
    std::vector<std::thread> workers;
    auto service = std::make_shared<platform::fake::FakeDaemonService>();
    service->afterRegister = platform::DaemonStatus::requiresApproval;
    service->holdRegistration();
    // Released however the test ends, and late enough (were the click to block) to fail rather
    // than hang.
    std::thread watchdog([service] {
        std::this_thread::sleep_for(std::chrono::seconds(60));
        service->releaseRegistration();
    });
    // Joined is declared before Release, so it is destroyed after it. The registration is released
    // first, and the worker threads can then finish before they are joined; the reverse order
    // would wait forever on a held registration.
    struct Joined {
        std::vector<std::thread>& workers;
        std::thread& watchdog;
        ~Joined() {
            watchdog.detach();
            for (auto& w : workers) {
                w.join();
            }
        }
    } joined{workers, watchdog};
    struct Release {
        platform::fake::FakeDaemonService& service;
        ~Release() { service.releaseRegistration(); }
    } release{*service};
    testing_fan::FakeFanHelper helper;
    // The last member runs background work on a new thread kept in workers, so registering happens
    // off the thread that runs the event loop.
    FanController::Environment fans{
        &main,   service,        helper.connector(),
        nullptr, {"test_panel"}, [&workers](std::function<void()> work) { workers.emplace_back(work); }};
    PagesRig rig(main, richSnapshot(), platform::DaemonStatus::notRegistered, fans);
    rig.open(MenuPage::system);
    auto* enable = rig.find<QPushButton>("enableFans");
    ASSERT_TRUE(enable);
    enable->click();

    // Wait until the service is actually blocked inside registration before probing the event
    // loop.
    ASSERT_TRUE(test_ui::waitFor([&] { return service->registrationWaiting.load(); }, 30000));
    bool fired = false;
    // A timer that fires while registration is still held shows the event loop was never blocked
    // by the click.
    QTimer::singleShot(10, &app, [&fired] { fired = true; });
    EXPECT_TRUE(test_ui::waitFor([&] { return fired; }, 30000)) << "the event loop runs on";
    EXPECT_TRUE(service->registrationWaiting) << "while the owner has not answered";
    ASSERT_TRUE(test_ui::waitFor([&] {
        auto* waiting = rig.find<QPushButton>("enableFans");
        return waiting && !waiting->isEnabled();
    })) << "the button waits, so that a second click asks nothing more";
    EXPECT_FALSE(rig.find("openApproval"));

    // After release, the helper state is needsApproval. approvalsOpened is 1 because registering
    // opened the approval once by itself, with no click.
    service->releaseRegistration();
    ASSERT_TRUE(test_ui::waitFor([&] { return rig.find("openApproval") != nullptr; }, 30000));
    EXPECT_FALSE(rig.find("enableFans"));
    EXPECT_EQ(rig.fans().helper().kind, Case::needsApproval);
    EXPECT_EQ(service->registrations, 1);
    EXPECT_EQ(service->approvalsOpened, 1);
    EXPECT_FALSE(rig.fans().registering());
}

TEST_F(Pages, ProblemsAndTheDebugPing) {
    PagesRig rig(main, richSnapshot(), platform::DaemonStatus::enabled);
    // The debug setting is turned on through the backing store before the page opens, so the ping
    // button is built from the start.
    rig.store.values["FanHelperDebug"] = "true";
    rig.open(MenuPage::system);
    auto* ping = rig.find<QPushButton>("pingHelper");
    ASSERT_TRUE(ping);
    ping->click();
    ASSERT_TRUE(test_ui::waitFor([&] { return rig.find("pingResult") != nullptr; }));
    EXPECT_EQ(rig.find<QLabel>("pingResult")->text(), "fan helper: 2 fans");

    // A connection error makes the next ping fail, and the failure is shown as pingErrorText would
    // word it.
    rig.helper.connectionError = "Connection refused";
    rig.find<QPushButton>("pingHelper")->click();
    ASSERT_TRUE(test_ui::waitFor([&] {
        auto* result = rig.find<QLabel>("pingResult");
        return result && result->text() ==
                             "Нет связи с помощником вентиляторов: Соединение отклонено (Connection refused)";
    }));

    // The controller's problem shows under whatever the state shows.
    rig.fans().setMessage("no fan 7");
    for (auto state :
         {FanController::HelperState{Case::notInstalled, {}}, FanController::HelperState{Case::ready, {}},
          FanController::HelperState::unavailable("Помощник вентиляторов не отвечает")}) {
        rig.fans().setHelper(state);
        ASSERT_TRUE(rig.find<QLabel>("fanMessage"));
        EXPECT_EQ(rig.find<QLabel>("fanMessage")->text(), "no fan 7");
    }
    // The loop ends on the unavailable state, so its reason and the reinstall button are what
    // remain shown.
    EXPECT_EQ(rig.find<QLabel>("helperReason")->text(), "Помощник вентиляторов не отвечает");
    EXPECT_EQ(rig.find<QPushButton>("reinstallHelper")->text(), "Переустановить помощника");

    // Without the setting the ping and its answer are gone.
    rig.fans().setHelper({Case::ready, {}});
    rig.settings.setBoolean("FanHelperDebug", false);
    // The view is rebuilt so the page reflects the setting just turned off.
    rig.view->rebuild();
    EXPECT_FALSE(rig.find("pingHelper"));
    EXPECT_FALSE(rig.find("pingResult"));
}

TEST_F(Pages, APassiveMachineShowsItsControlsOnlyForDebugging) {
    WelmoSnapshot passive = richSnapshot();
    // Clearing hasFans and the fan list gives a passive machine: only the explanatory row appears,
    // with no controls.
    passive.sensors->hasFans = false;
    passive.sensors->fans.clear();
    PagesRig rig(main, passive, platform::DaemonStatus::enabled);
    rig.open(MenuPage::system);
    EXPECT_EQ(rig.rowTexts().back(), "Нет данных о вентиляторах: система их не показывает");
    EXPECT_FALSE(rig.find("fanControls"));
    rig.store.values["FanHelperDebug"] = "true";
    rig.view->rebuild();
    ASSERT_TRUE(rig.find("presetPicker"));
    // Choosing a preset still records it in the controller, but with an empty fan list no setFan
    // call goes out.
    rig.find<QPushButton>("preset-max")->click();
    EXPECT_EQ(rig.fans().preset(), FanPreset::max);
    EXPECT_TRUE(rig.helper.callsOf("setFan").empty()) << "no fan to set";
}
