// The My Macs window's own behaviour, without a network: one watcher however often it is shown,
// a fresh view after closing, the add sheet's button, messages and Escape, forgetting the selected
// Mac, and this Mac's banner about a program that did not close.

#include "Tovik_Welmo/macs/ui/MyMacsWindow.hpp"
#include "tests/mymacs/MacsFixture.hpp"
#include "tests/mymacs/WindowApp.hpp"
#include "tests/ui/QtApp.hpp"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>

using namespace welmo;
using welmo::test_ui::waitFor;
using welmo::testing_mymacs::MacsFixture;

namespace {

void press(QWidget* widget, Qt::Key key) {
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &down);
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &up);
}

class MyMacsViews : public MacsFixture {
  protected:
    void SetUp() override {
        MacsFixture::SetUp();
        testing_mymacs::windowApp();
    }
};

TEST_F(MyMacsViews, ShowingTwiceWatchesOnceAndAClosedWindowComesBackFresh) {
    auto macs = open();
    auto peer = std::get<std::shared_ptr<MacPeer>>(macs->add(link("mac-a", "Studio")));
    MyMacsWindow window(*macs, settings, {});
    window.show(nullptr);
    auto* first = window.view();
    window.view()->select(std::string("mac-a"));
    window.show(nullptr);
    EXPECT_EQ(macs->watching(), 1);
    EXPECT_EQ(window.view(), first);
    EXPECT_TRUE(peer->active());
    EXPECT_EQ(window.window()->windowTitle().toStdString(), "Мои компьютеры");

    window.window()->close();
    EXPECT_EQ(macs->watching(), 0);
    EXPECT_FALSE(peer->active());
    window.show(nullptr);
    EXPECT_EQ(macs->watching(), 1);
    EXPECT_TRUE(peer->active());
    EXPECT_EQ(window.view()->selection(), "all");
    EXPECT_TRUE(window.view()->detail()->inherits("welmo::AllMacsView") ||
                window.view()->detail()->objectName() == "allMacs");
    window.window()->close();
}

// A window closed just before its owner and the list go (the application quitting) leaves no
// view behind for the event loop to delete later, when the list it names is gone.
TEST_F(MyMacsViews, AWindowClosedBeforeItsOwnerGoesLeavesNoViewBehind) {
    auto macs = open();
    QPointer<MyMacsView> view;
    QPointer<QWidget> frame;
    {
        MyMacsWindow window(*macs, settings, {});
        window.show(nullptr);
        view = window.view();
        frame = window.window();
        window.window()->close();
        EXPECT_FALSE(window.window());
    }
    EXPECT_FALSE(view);
    EXPECT_FALSE(frame);
    macs.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(MyMacsViews, TheAddSheetAnswersEachPressAndEscapeAddsNothing) {
    auto macs = open();
    MyMacsView view(nullptr, *macs, {});
    view.show();
    view.openAddSheet(std::string());
    auto* sheet = view.addSheet();
    ASSERT_TRUE(sheet);
    EXPECT_FALSE(sheet->addButton()->isEnabled());
    sheet->field()->insert(" ");
    EXPECT_TRUE(sheet->addButton()->isEnabled());
    sheet->addButton()->click();
    EXPECT_EQ(sheet->errorText(), "Это не ссылка Tovik Welmo для связи.");
    sheet->field()->setText(QString::fromStdString(link(RemoteIdentity::macID(), "Me")));
    sheet->addButton()->click();
    EXPECT_EQ(sheet->errorText(), "Это ссылка этого же компьютера.");
    auto* message = sheet->findChild<QLabel*>("error");
    ASSERT_TRUE(message);
    EXPECT_EQ(message->text().toStdString(), "Это ссылка этого же компьютера.");

    press(sheet, Qt::Key_Escape);
    EXPECT_TRUE(waitFor([&] { return view.addSheet() == nullptr; }));
    EXPECT_TRUE(macs->peers().empty());

    // Return with a good link adds the Mac and selects it.
    view.openAddSheet(link("mac-b", "Air"));
    press(view.addSheet()->field(), Qt::Key_Return);
    ASSERT_EQ(macs->peers().size(), 1u);
    EXPECT_EQ(view.selection(), "mac-b");
    EXPECT_TRUE(waitFor([&] { return view.addSheet() == nullptr; }));
}

TEST_F(MyMacsViews, ThisMacShowsTheBannerWhileAProgramIgnoresItsQuit) {
    auto macs = open();
    std::optional<MonitorCore::IgnoredQuit> ignored =
        MonitorCore::IgnoredQuit{"Preview", "/Applications/Preview.app", std::nullopt, 42, "Мои Mac"};
    int kept = 0;
    LocalMacActions actions;
    actions.ignoredQuit = [&] { return ignored; };
    actions.keepIgnored = [&] {
        ++kept;
        ignored.reset();
    };
    MyMacsView view(nullptr, *macs, actions);
    view.show();
    view.select(std::string("this"));
    auto* banner = view.detail()->findChild<QWidget*>("ignoredQuitBanner");
    ASSERT_TRUE(banner);
    // Before the first sample the detail waits with "этот компьютер".
    auto* waiting = view.detail()->findChild<QLabel*>("waitingLine");
    ASSERT_TRUE(waiting);
    EXPECT_EQ(waiting->text().toStdString(), "этот компьютер");
    for (auto* button : banner->findChildren<QPushButton*>()) {
        if (button->text() == "Оставить") {
            button->click();
        }
    }
    EXPECT_EQ(kept, 1);
    EXPECT_TRUE(waitFor([&] { return view.detail()->findChild<QWidget*>("ignoredQuitBanner") == nullptr; }));
}

} // namespace

namespace {

TEST_F(MyMacsViews, ThisMacsButtonsCloseItsProgramsPoliteOrForcedAndStopItsTasks) {
    auto macs = open();
    RemoteStatus status;
    status.macName = "Workstation";
    status.level = "ok";
    status.apps = {RemoteApp{"Editor", std::nullopt, "/opt/Editor", 77, 12.7, 830, true, false},
                   RemoteApp{"Daemon", std::nullopt, "/usr/sbin", 78, 1, 10, false, false}};
    status.aiTasks = {RemoteTask{99, "cargo build", 0.4, 0}};
    std::vector<std::pair<int32_t, bool>> quits;
    std::vector<int32_t> stops;
    LocalMacActions actions;
    actions.status = [&] { return status; };
    actions.quit = [&](const RemoteApp& app, bool force) { quits.emplace_back(app.pid, force); };
    actions.stop = [&](const RemoteTask& task) { stops.push_back(task.pid); };
    MyMacsView view(nullptr, *macs, actions);
    view.show();
    view.select(std::string("this"));

    auto* editor = view.detail()->findChild<QWidget*>("row:Editor");
    ASSERT_TRUE(editor);
    editor->findChild<QPushButton*>("quit")->click();
    editor->findChild<QPushButton*>("forceQuit")->click();
    EXPECT_EQ(quits, (std::vector<std::pair<int32_t, bool>>{{77, false}, {77, true}}));
    EXPECT_EQ(editor->findChild<QLabel*>("figures")->text().toStdString(), "12% · 830 МБ");
    // A program that may not be closed shows its figures and no buttons.
    auto* daemon = view.detail()->findChild<QWidget*>("row:Daemon");
    ASSERT_TRUE(daemon);
    EXPECT_TRUE(daemon->findChildren<QPushButton*>().isEmpty());
    auto* task = view.detail()->findChild<QWidget*>("row:cargo build");
    ASSERT_TRUE(task);
    EXPECT_EQ(task->findChild<QLabel*>("figures")->text().toStdString(), "0% · 0 МБ");
    task->findChild<QPushButton*>("stop")->click();
    EXPECT_EQ(stops, std::vector<int32_t>{99});

    // Without AI tasks the section is gone.
    status.aiTasks.clear();
    view.refresh();
    EXPECT_FALSE(view.detail()->findChild<QWidget*>("row:cargo build"));
}

// A watched Mac chooses its own name, its programs' names and how many it sends. The window keeps
// to one line a name, to the twelve heaviest a list, and to its own width whatever the names.
TEST_F(MyMacsViews, AWatchedMacsNamesAndListsCannotTakeOverTheWindow) {
    auto macs = open();
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<MacPeer>>(
        macs->add(link("mac-a", "Studio\n\u202E" + std::string(3000, 'S')))));
    RemoteStatus status;
    status.macName = "Workstation\n" + std::string(3000, 'W');
    status.level = "busy";
    for (int32_t i = 0; i < 3000; ++i) {
        status.apps.push_back(
            RemoteApp{"App " + std::to_string(i) + (i == 0 ? "\n\u202E" + std::string(3000, 'A') : ""),
                      std::nullopt, "/opt/app", 1000 + i, 1, 10, true, false});
        status.aiTasks.push_back(RemoteTask{5000 + i, "task " + std::to_string(i), 1, 1});
        status.reasons.push_back("reason " + std::to_string(i));
    }
    // The window shows the Russian reasons a Mac sends.
    status.reasonsRu = std::vector<std::string>();
    for (int32_t i = 0; i < 3000; ++i) {
        status.reasonsRu->push_back("причина " + std::to_string(i));
    }
    std::vector<int32_t> quits;
    LocalMacActions actions;
    actions.status = [&] { return status; };
    actions.quit = [&](const RemoteApp& app, bool) { quits.push_back(app.pid); };
    MyMacsView view(nullptr, *macs, actions);
    view.resize(900, 600);
    view.show();
    view.select(std::string("this"));

    EXPECT_EQ(view.detail()->findChildren<QPushButton*>("quit").size(), 12);
    EXPECT_EQ(view.detail()->findChildren<QPushButton*>("stop").size(), 12);
    EXPECT_EQ(view.detail()->findChildren<QLabel*>("reason").size(), 12);
    for (auto* name : view.detail()->findChildren<QLabel*>("rowName")) {
        EXPECT_FALSE(name->text().contains('\n'));
        EXPECT_FALSE(name->text().contains(QChar(0x202E)));
    }
    // The button acts on the record as the Mac sent it.
    auto* first = view.detail()->findChildren<QPushButton*>("quit").front();
    first->click();
    EXPECT_EQ(quits, std::vector<int32_t>{1000});
    EXPECT_LE(view.minimumSizeHint().width(), 1000);
    EXPECT_LE(view.detail()->minimumSizeHint().width(), 1000);

    auto* studio = view.sidebar()->findChild<QWidget*>("macRow:mac-a");
    ASSERT_TRUE(studio);
    auto* name = studio->findChild<QLabel*>("rowName");
    EXPECT_FALSE(name->text().contains('\n'));
    EXPECT_FALSE(name->text().contains(QChar(0x202E)));
    EXPECT_LE(name->minimumSizeHint().width(), 100);

    view.select(std::string("all"));
    for (auto* card : view.detail()->findChildren<QWidget*>("macCard")) {
        EXPECT_LE(card->minimumSizeHint().width(), 400);
    }
}

} // namespace
