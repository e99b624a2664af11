// The menu panel opened from its tray item under a window manager, used with the real pointer while
// the machine changes beneath it: while the pointer rests on the panel its figures follow in place;
// an open "Сервисы" menu stays open across a change of the panel's height and its item opens its
// window; the panel keeps its place and size while the pointer is on it, so the footer stays under
// the pointer; once the pointer leaves, the panel takes its new height, whole and against the tray.
// At Qt's default font and at one half larger, the tray along the top or the bottom.

#include "tests/ui/TrayPanel.hpp"

#include <QAction>
#include <QMenu>
#include <QPointer>
#include <QScreen>
#include <QToolButton>

using namespace welmo;
using namespace welmo::test_desktop;
using namespace welmo::test_tray_panel;

namespace {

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

QToolButton* quitButtonOf(QWidget& panel) {
    for (auto* button : panel.findChildren<QToolButton*>()) {
        if (button->text() == QStringLiteral("Выход") && button->isVisible()) {
            return button;
        }
    }
    return nullptr;
}

class PanelUnderThePointer : public ::testing::TestWithParam<HandCase>, protected OnTheTray {
  protected:
    void SetUp() override {
        putOnTheTray(GetParam().trayEdge);
        if (!desktop) {
            return;
        }
        QFont font = QApplication::font();
        font.setPointSizeF(font.pointSizeF() * GetParam().fontScale);
        QApplication::setFont(font);
    }
};

TEST_P(PanelUnderThePointer, AChangeOfHeightWaitsForThePointerAndLeavesTheMenuOpen) {
    if (elsewhere) {
        return;
    }
    OpenedWindows windows;
    TrayPanel tray({}, &windows);
    const std::string unopened = tray.open(*desktop);
    ASSERT_EQ(unopened, "");
    QWidget* panel = tray.panel;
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

    // The pointer rests on "Выход" while the load changes: the figures follow in place.
    desktop->moveTo(quitAt.center());
    ASSERT_TRUE(tray.changeAndWait([](WelmoSnapshot& s) { s.metrics.cpu.usage = 0.87; },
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
    ASSERT_TRUE(tray.changeAndWait(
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
    ASSERT_TRUE(tray.changeAndWait(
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
