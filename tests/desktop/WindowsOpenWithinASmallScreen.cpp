// On a 1366x768 screen with the desktop's font 1.5 times Qt's default, the disk-usage and uninstall
// windows open and stay within the screen, whatever their content asks for: what does not fit scrolls.

#include "Tovik_Welmo/maintenance/ui/MaintenanceWindows.hpp"
#include "Tovik_Welmo/maintenance/ui/UninstallWindow.hpp"
#include "Tovik_Welmo/shell/model/Settings.hpp"
#include "core/common/Executor.hpp"
#include "platform/fake/MemoryUserDefaults.hpp"
#include "platform/fake/TempDir.hpp"
#include "tests/app/AppEnvironment.hpp"
#include "tests/app/XServer.hpp"
#include "tests/desktop/StillMaintenance.hpp"
#include "tests/desktop/StillUninstall.hpp"
#include "tests/fan/FakeScheduler.hpp"

#include <QApplication>
#include <QScreen>
#include <cstdlib>
#include <gtest/gtest.h>

using namespace welmo;

namespace {

TEST(SmallScreen, TheDiskAndUninstallWindowsStayWithinIt) {
    if (QCoreApplication::instance()) {
        GTEST_SKIP() << "the Qt application of this process is already on another display";
    }
    platform::fake::TempDir tmp;
    test_app::XServer x(tmp, test_app::environmentIn(tmp), "1366x768x24");
    if (!x.skipped.empty()) {
        GTEST_SKIP() << x.skipped;
    }
    ::setenv("DISPLAY", x.display.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    int argc = 1;
    char name[] = "test_desktop";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    // What the windows gave up for deletion goes before the application: its end would drop it
    // undeleted, lost for good once a later application of this process posts events of its own.
    struct DeletedBeforeTheEnd {
        ~DeletedBeforeTheEnd() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
    } deletedBeforeTheEnd;
    QApplication::setStyle("Fusion");
    QFont font = QApplication::font();
    font.setPointSizeF(15);
    QApplication::setFont(font);

    testing_fan::FakeScheduler queue;
    auto windows = std::make_shared<MaintenanceWindowsView>(
        queue, CleanupServices{}, test_desktop::stillDisk(), [](const std::optional<std::string>&) {});
    windows->openDiskUsage(std::nullopt);
    QWidget* window = windows->diskFrame();
    ASSERT_TRUE(window);
    for (int i = 0; i < 10; ++i) {
        QCoreApplication::processEvents();
    }
    const QRect area = window->screen()->availableGeometry();
    auto within = [&](const QWidget& w) {
        EXPECT_TRUE(area.contains(w.geometry())) << w.objectName().toStdString() << " at " << w.x() << ","
                                                 << w.y() << " " << w.width() << "x" << w.height();
    };
    within(*window);
    windows->disk().closeWindow();

    // The uninstall window, and its content growing by a long list of what could not be removed.
    platform::fake::MemoryUserDefaults defaults;
    Settings settings(defaults);
    InlineExecutor inline_;
    UninstallWindow uninstall(test_desktop::stillUninstall(), settings, inline_);
    uninstall.show(std::nullopt, std::nullopt, false);
    ASSERT_TRUE(uninstall.window());
    QCoreApplication::processEvents();
    within(*uninstall.window());
    std::vector<Uninstall::Failure> failures;
    for (int i = 0; i < 12; ++i) {
        Uninstall::Failure f;
        f.app = "Sketcher";
        f.path = "/home/owner/.local/share/sketcher-" + std::to_string(i);
        f.reason = "Permission denied";
        failures.push_back(f);
    }
    uninstall.model().presetFailure(failures, "Удаление не завершилось");
    QCoreApplication::processEvents();
    // As the model does once a measurement changed what the window holds.
    ASSERT_TRUE(uninstall.model().onChange);
    uninstall.model().onChange();
    for (int i = 0; i < 10; ++i) {
        QCoreApplication::processEvents();
    }
    within(*uninstall.window());
}

} // namespace
