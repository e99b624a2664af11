// The menu panel opened from its tray item under a window manager, used with the real pointer while
// the machine changes beneath it: while the pointer rests on the panel its figures follow in place;
// an open "Сервисы" menu stays open across a change of the panel's height and its item opens its
// window; the panel keeps its place and size while the pointer is on it, so the footer stays under
// the pointer; once the pointer leaves, the panel takes its new height, whole and against the tray.
// At Qt's default font and at one half larger, the tray along the top or the bottom.

#include "Tovik_Welmo/tray/ui/TrayScene.hpp"
#include "platform/fake/MemoryUserDefaults.hpp"
#include "tests/common/AloneInItsProcess.hpp"
#include "tests/desktop/Desktop.hpp"
#include "tests/monitor/Snapshots.hpp"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QToolButton>
#include <mutex>

using namespace welmo;
using namespace welmo::test_desktop;

namespace {

// What the monitor samples: the test changes it while the panel is open.
class ChangingMachine {
  public:
    ChangingMachine() { now_.metrics = test_snapshots::quietMachine(); }
    WelmoSnapshot sample() {
        std::lock_guard lock(mutex_);
        return now_;
    }
    void change(const std::function<void(WelmoSnapshot&)>& how) {
        std::lock_guard lock(mutex_);
        how(now_);
    }

  private:
    std::mutex mutex_;
    WelmoSnapshot now_;
};

struct OpenedWindows final : PanelActions {
    void openCleanup() override { ++cleanups; }
    int cleanups = 0;
};

struct HandCase {
    const char* trayEdge;
    double fontScale;
};

void PrintTo(const HandCase& c, std::ostream* out) {
    *out << "tray at the " << c.trayEdge << ", font ×" << c.fontScale;
}

std::string handCaseName(const ::testing::TestParamInfo<HandCase>& info) {
    return std::string(info.param.trayEdge) + (info.param.fontScale > 1 ? "LargerFont" : "");
}

QWidget* shownMenuPanel() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == QLatin1String("menuPanel") && w->isVisible() && w->windowHandle() &&
            w->windowHandle()->isExposed()) {
            return w;
        }
    }
    return nullptr;
}

QToolButton* quitButtonOf(QWidget& panel) {
    for (auto* button : panel.findChildren<QToolButton*>()) {
        if (button->text() == QStringLiteral("Выход") && button->isVisible()) {
            return button;
        }
    }
    return nullptr;
}

QRect globalRect(const QWidget& w) {
    return {w.mapToGlobal(QPoint(0, 0)), w.size()};
}

class PanelUnderThePointer : public ::testing::TestWithParam<HandCase> {
  protected:
    void SetUp() override {
        // The test's Qt application lives on its own desktop: among other tests, in a process of its own.
        if (test_common::ranAloneElsewhere()) {
            elsewhere = true;
            return;
        }
        desktop = &Desktop::shared();
        if (!desktop->skipped.empty()) {
            GTEST_SKIP() << desktop->skipped;
        }
        std::string why;
        if (!desktop->x->startTray(desktop->tmp, GetParam().trayEdge, why)) {
            GTEST_SKIP() << why;
        }
        QFont font = QApplication::font();
        font.setPointSizeF(font.pointSizeF() * GetParam().fontScale);
        QApplication::setFont(font);
    }

    bool elsewhere = false;
    Desktop* desktop = nullptr;
};

TEST_P(PanelUnderThePointer, AChangeOfHeightWaitsForThePointerAndLeavesTheMenuOpen) {
    if (elsewhere) {
        return;
    }
    auto machine = std::make_shared<ChangingMachine>();
    auto services = MonitorServices::inert();
    services.sample = [machine] { return machine->sample(); };
    platform::fake::MemoryUserDefaults store;
    Settings settings(store);
    OpenedWindows windows;
    TrayScene scene(
        settings, std::move(services), [] { return QSystemTrayIcon::isSystemTrayAvailable(); }, {}, {},
        &windows);
    ASSERT_TRUE(eventually([&] { return scene.monitor().core().snapshot().has_value(); }));

    // Opened by a click on its tray item, as the owner opens it.
    DockedIcon* icon = nullptr;
    ASSERT_TRUE(eventually([&] {
        icon = scene.items().empty() ? nullptr : scene.items()[0]->trayIcon(0);
        // trayer puts itself in place after it took the icon.
        return icon && icon->isDocked() && !icon->geometry().isEmpty() &&
               QGuiApplication::primaryScreen()->geometry().contains(icon->geometry());
    })) << "the item never docked in the tray";
    desktop->click(icon->geometry().center());
    QWidget* panel = nullptr;
    ASSERT_TRUE(eventually([&] { return (panel = shownMenuPanel()) != nullptr; }))
        << "the click opened no panel";
    auto servicesButton = [&] {
        auto* button = panel->findChild<QToolButton*>("servicesMenu");
        return button && button->isVisible() ? button : nullptr;
    };
    ASSERT_TRUE(eventually([&] { return servicesButton() != nullptr; }));
    QCoreApplication::sendPostedEvents();
    const QRect panelAt = panel->geometry();
    QToolButton* quit = quitButtonOf(*panel);
    ASSERT_TRUE(quit);
    const QRect quitAt = globalRect(*quit);

    // Samples the panel has been given since the machine last changed, and whether they show it.
    int given = 0;
    std::function<bool(const WelmoSnapshot&)> showsChange = [](const WelmoSnapshot&) { return false; };
    // After the scene's own connection: the panel has had the sample when this runs.
    QObject::connect(&scene.monitor(), &Monitor::changed, panel, [&] {
        if (showsChange(*scene.monitor().core().snapshot())) {
            ++given;
        }
    });
    auto changeAndWait = [&](const std::function<void(WelmoSnapshot&)>& how,
                             std::function<bool(const WelmoSnapshot&)> shown) {
        given = 0;
        showsChange = std::move(shown);
        machine->change(how);
        // Two samples: what the first one set going has run its course by the second.
        return eventually([&] { return given >= 2; });
    };

    // The pointer rests on "Выход" while the load changes: the figures follow in place.
    desktop->moveTo(quitAt.center());
    ASSERT_TRUE(changeAndWait([](WelmoSnapshot& s) { s.metrics.cpu.usage = 0.87; },
                              [](const WelmoSnapshot& s) { return s.metrics.cpu.usage > 0.8; }));
    EXPECT_TRUE(eventually([&] {
        for (auto* label : panel->findChildren<QLabel*>()) {
            if (label->isVisible() && label->text().startsWith(QStringLiteral("87%"))) {
                return true;
            }
        }
        return false;
    })) << "the processor's figure stood still while the pointer was on the panel";
    EXPECT_EQ(panel->geometry(), panelAt);

    QToolButton* services_ = servicesButton();
    ASSERT_TRUE(services_);
    desktop->click(globalRect(*services_).center());
    QPointer<QMenu> menu;
    ASSERT_TRUE(eventually([&] {
        menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        return menu && menu->isVisible();
    })) << "the click opened no menu";

    // A desktop program comes: the heavy programs' section would make the panel taller.
    ASSERT_TRUE(changeAndWait(
        [](WelmoSnapshot& s) {
            s.apps = {{"Mail", "/usr/lib/mail", std::nullopt, 40, 1, 12, 1 << 30, ProcessCategory::userApp}};
        },
        [](const WelmoSnapshot& s) { return !s.apps.empty(); }));
    ASSERT_TRUE(menu && menu->isVisible()) << "the menu closed when the panel changed beneath it";
    EXPECT_EQ(panel->geometry(), panelAt);

    // Its item still opens its window.
    QAction* cleanup = nullptr;
    for (QAction* a : menu->actions()) {
        if (a->objectName() == "cleanup") {
            cleanup = a;
        }
    }
    ASSERT_TRUE(cleanup);
    desktop->click(menu->mapToGlobal(menu->actionGeometry(cleanup).center()));
    EXPECT_TRUE(eventually([&] { return windows.cleanups == 1; })) << "the item opened nothing";
    EXPECT_TRUE(eventually([&] { return !menu || !menu->isVisible(); }));

    // With the menu closed and the pointer off the panel, what waited is shown; the next change
    // starts from the panel as it then stands.
    const QRect screen = panel->screen()->availableGeometry();
    const QPoint away =
        panelAt.top() > screen.center().y() ? QPoint(20, 20) : QPoint(20, screen.bottom() - 20);
    desktop->moveTo(away);
    ASSERT_TRUE(eventually([&] {
        QCoreApplication::sendPostedEvents();
        auto* heavy = panel->findChild<QWidget*>("heavyPrograms");
        return heavy && heavy->isVisible() && panel->height() == panel->sizeHint().height();
    })) << "the program that came never showed once the pointer left";
    const QRect grownAt = panel->geometry();
    ASSERT_TRUE((quit = quitButtonOf(*panel)));
    const QRect quitThen = globalRect(*quit);

    // The pointer rests on "Выход" while the reasons come: the footer stays under it.
    desktop->moveTo(quitThen.center());
    ASSERT_TRUE(changeAndWait(
        [](WelmoSnapshot& s) {
            s.assessment.level = LoadLevel::busy;
            s.assessment.reasonsRu = {"процессор занят"};
        },
        [](const WelmoSnapshot& s) { return !s.assessment.reasonsRu.empty(); }));
    ASSERT_TRUE((quit = quitButtonOf(*panel)));
    EXPECT_EQ(globalRect(*quit), quitThen) << "the footer moved under the pointer";
    EXPECT_EQ(panel->geometry(), grownAt);

    // The pointer leaves: the panel shows what came, at its new height, whole and against the tray.
    desktop->moveTo(away);
    auto shown = [&](const char* name) {
        auto* w = panel->findChild<QWidget*>(name);
        return w && w->isVisible();
    };
    ASSERT_TRUE(eventually([&] { return shown("heavyPrograms") && shown("reasons"); }))
        << "what came while the pointer was on the panel never showed";
    ASSERT_TRUE(eventually([&] {
        QCoreApplication::sendPostedEvents();
        return panel->height() == panel->sizeHint().height();
    })) << panel->height()
        << " high for " << panel->sizeHint().height();
    EXPECT_GT(panel->height(), grownAt.height());
    EXPECT_TRUE(screen.contains(panel->geometry()));
    if (panelAt.top() > screen.center().y()) {
        EXPECT_EQ(panel->geometry().bottom(), panelAt.bottom()) << "the panel left the tray at the bottom";
    } else {
        EXPECT_EQ(panel->geometry().top(), panelAt.top()) << "the panel left the tray at the top";
    }
    ASSERT_TRUE((quit = quitButtonOf(*panel)));
    EXPECT_TRUE(panel->rect().contains(QRect(quit->mapTo(panel, QPoint(0, 0)), quit->size())))
        << "the footer is cut off";
    panel->hide();
}

INSTANTIATE_TEST_SUITE_P(Trays, PanelUnderThePointer,
                         ::testing::Values(HandCase{"top", 1.0}, HandCase{"top", 1.5},
                                           HandCase{"bottom", 1.0}),
                         handCaseName);

} // namespace
