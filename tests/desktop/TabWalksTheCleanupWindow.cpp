// The cleanup window under a window manager, used from the keyboard as xdotool types: Tab moves
// the focus from control to control through the whole window and round again, Space ticks the
// focused item and Return presses the focused button; the focus stays on its control while the
// window rebuilds its content.

#include "Desktop.hpp"
#include "Tovik_Welmo/maintenance/model/CleanupModel.hpp"
#include "Tovik_Welmo/maintenance/ui/CleanupView.hpp"
#include "Tovik_Welmo/maintenance/ui/MaintenanceWindows.hpp"
#include "tests/fan/FakeScheduler.hpp"

#include <QAbstractButton>
#include <QCheckBox>
#include <QPointer>

using namespace welmo;
using namespace welmo::test_desktop;

namespace {

Cleanup::Item item(const std::string& id, int64_t bytes) {
    Cleanup::Item i;
    i.id = id;
    i.title = "cache " + id;
    i.titleRu = "кэш " + id;
    i.after = "made again";
    i.afterRu = "создастся снова";
    i.bytes = bytes;
    i.recommended = false;
    i.paths = {"~/.cache/" + id};
    return i;
}

TEST_F(OnTheDesktop, TabSpaceAndReturnWorkTheCleanupWindow) {
    testing_fan::FakeScheduler queue;
    CleanupServices services;
    services.now = [] { return welmo::Clock::now(); };
    services.background = [](std::function<void()>) {};
    services.run = [](const std::vector<std::string>&, const std::string&) { return Cleanup::Result{}; };
    CleanupModel model(services, queue);
    model.preset({item("npm", int64_t(3) << 30), item("pip", int64_t(1) << 30)}, std::nullopt);
    int closed = 0;
    auto* view = new CleanupView(model, [&closed] { ++closed; }, {});
    MaintenanceFrame frame("Очистка", view, {});
    frame.present();
    ASSERT_TRUE(shownOnScreen(frame));
    ASSERT_TRUE(eventually([&] { return frame.isActiveWindow() && desktop.keyboardIn(frame); }))
        << "the window never took the keyboard";

    // Tab after Tab: the focus moves each time, to a control of the window, and comes round.
    QStringList seen;
    QPointer<QWidget> before = QApplication::focusWidget();
    for (int press = 0; press < 12; ++press) {
        desktop.xdotool({"key", "Tab"});
        ASSERT_TRUE(eventually([&] { return QApplication::focusWidget() != before.data(); }))
            << "Tab press " << press + 1 << " moved no focus from "
            << (before ? before->objectName().toStdString() : "nothing");
        QWidget* now = QApplication::focusWidget();
        ASSERT_TRUE(frame.isAncestorOf(now));
        ASSERT_TRUE(qobject_cast<QAbstractButton*>(now)) << now->metaObject()->className();
        seen.push_back(now->objectName());
        before = now;
    }
    for (const char* name : {"cleanupCheck", "cleanupDone", "cleanupUninstall"}) {
        EXPECT_TRUE(seen.contains(QString(name))) << name << " was never reached";
    }

    // To the first item's box, and Space ticks it; the focus stays there through the rebuild.
    for (int press = 0; press < 12 && QApplication::focusWidget()->objectName() != "cleanupCheck"; ++press) {
        before = QApplication::focusWidget();
        desktop.xdotool({"key", "Tab"});
        ASSERT_TRUE(eventually([&] { return QApplication::focusWidget() != before.data(); }));
    }
    ASSERT_EQ(QApplication::focusWidget()->objectName(), "cleanupCheck");
    const size_t ticked = model.selected().size();
    desktop.xdotool({"key", "space"});
    ASSERT_TRUE(eventually([&] {
        queue.runReady();
        return model.selected().size() != ticked;
    })) << "Space ticked nothing";
    ASSERT_TRUE(eventually([&] {
        return QApplication::focusWidget() && QApplication::focusWidget()->objectName() == "cleanupCheck";
    })) << "the focus left the box when the window rebuilt";

    // On to "Готово", and Return presses it.
    for (int press = 0; press < 12 && QApplication::focusWidget()->objectName() != "cleanupDone"; ++press) {
        before = QApplication::focusWidget();
        desktop.xdotool({"key", "Tab"});
        ASSERT_TRUE(eventually([&] { return QApplication::focusWidget() != before.data(); }));
    }
    ASSERT_EQ(QApplication::focusWidget()->objectName(), "cleanupDone");
    desktop.xdotool({"key", "Return"});
    EXPECT_TRUE(eventually([&] {
        queue.runReady();
        return closed == 1;
    })) << "Return pressed nothing";
    frame.hide();
}

} // namespace
