// The menu panel while the owner's hand is on it: a line whose longer text would make the panel
// taller keeps its text and height until the pointer leaves while the other figures follow, and a
// rebuild (a new palette) waits for an open menu of the panel to close instead of taking the menu
// with it.

#include "PanelPages.hpp"
#include "Tovik_Welmo/maintenance/model/SelfUpdater.hpp"
#include "core/common/Executor.hpp"
#include "tests/monitor/Snapshots.hpp"

#include <QCursor>
#include <QMenu>
#include <QPointer>
#include <QToolButton>
#include <QWindow>

using namespace welmo;
using namespace welmo::test_panel;

namespace {

struct HandActions final : RecordingActions {
    SelfUpdater* selfUpdater() const override { return updater; }
    SelfUpdater* updater = nullptr;
};

// The panel shown on its own, on a monitor whose next sample the test sets.
struct HandRig {
    explicit HandRig(SelfUpdater* updater = nullptr) {
        test_panel::app();
        actions.updater = updater;
        next->metrics = test_snapshots::quietMachine();
        next->assessment.reasonsRu = {"процессор занят"};
        auto services = MonitorServices::inert();
        services.sample = [next = next] { return *next; };
        services.sleep = [](double) {};
        monitor = MonitorCore::preview(std::move(services));
        panel = std::make_unique<MenuPanel>(*monitor, settings, actions, false);
        view = &panel->view();
        panel->move(0, 0);
        panel->show();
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
        view->monitorChanged();
        settle();
    }
    QLabel* reasons() const { return view->findChild<QLabel*>("reasons"); }

    std::shared_ptr<WelmoSnapshot> next = std::make_shared<WelmoSnapshot>();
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

} // namespace
