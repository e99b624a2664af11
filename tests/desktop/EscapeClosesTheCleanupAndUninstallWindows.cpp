// Escape, pressed on the keyboard under a window manager, closes the cleanup and the uninstall
// windows as their close buttons do: an AI tool's cleanup request shown there is declined once.

#include "Desktop.hpp"
#include "Tovik_Welmo/maintenance/ui/MaintenanceWindows.hpp"
#include "Tovik_Welmo/maintenance/ui/UninstallWindow.hpp"
#include "Tovik_Welmo/shell/model/Settings.hpp"
#include "core/common/Executor.hpp"
#include "platform/fake/MemoryUserDefaults.hpp"
#include "tests/desktop/StillUninstall.hpp"
#include "tests/fan/FakeScheduler.hpp"

using namespace welmo;
using namespace welmo::test_desktop;

namespace {

// Escape once the window has the keyboard, as the X server and Qt both see it.
void escapeIn(const Desktop& desktop, QWidget& window) {
    // A fatal failure here returns from escapeIn only, so no key is sent; the window must be shown
    // and exposed first, since an unmapped window cannot take the focus.
    ASSERT_TRUE(shownOnScreen(window));
    // Qt's active window and the X server's focus are both awaited, for up to 30 seconds: Qt may
    // call the window active before the window manager settles the focus, and the key goes where
    // the server says.
    ASSERT_TRUE(eventually([&] {
        return QApplication::activeWindow() == &window && desktop.keyboardIn(window);
    })) << "the window never took the keyboard";
    desktop.xdotool({"key", "Escape"});
}

TEST_F(OnTheDesktop, EscapeClosesTheCleanupWindowAndDeclinesItsRequest) {
    testing_fan::FakeScheduler queue;
    std::vector<CleanupSuggestion> answers;
    CleanupServices services;
    services.list = [](bool) { return std::vector<Cleanup::Item>{}; };
    services.run = [](const std::vector<std::string>&, const std::string&) { return Cleanup::Result{}; };
    services.userFoldersAllowed = [] { return false; };
    services.setUserFoldersAllowed = [](bool) {};
    // Each answer the window gives is kept so the test can count them; a single one marked
    // answered with nothing cleaned is a decline.
    services.answer = [&answers](const CleanupSuggestion& s) { answers.push_back(s); };
    services.now = [] { return welmo::Clock::now(); };
    // Work handed to the background is dropped, so nothing is listed or run.
    services.background = [](std::function<void()>) {};
    auto windows = std::make_shared<MaintenanceWindowsView>(queue, services, DiskUsageServices{},
                                                            [](const std::optional<std::string>&) {});
    // Opened with a request, so that Escape has one to decline.
    windows->openCleanup(CleanupSuggestion::make("the build needs room", {"npm-cache"}));
    QWidget* window = windows->cleanupFrame();
    ASSERT_TRUE(window);
    escapeIn(desktop, *window);
    EXPECT_TRUE(eventually([&] { return !window->isVisible(); })) << "Escape left the window open";
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].status, "answered");
    EXPECT_TRUE(answers[0].cleaned.empty());
}

TEST_F(OnTheDesktop, EscapeClosesTheUninstallWindow) {
    platform::fake::MemoryUserDefaults defaults;
    Settings settings(defaults);
    InlineExecutor queue;
    UninstallWindow uninstall(test_desktop::stillUninstall(), settings, queue);
    // Shown with nothing preset, as the plain window opens.
    uninstall.show(std::nullopt, std::nullopt, false);
    QWidget* window = uninstall.window();
    ASSERT_TRUE(window);
    escapeIn(desktop, *window);
    // Judged by the uninstall window's own visibility rather than the widget's.
    EXPECT_TRUE(eventually([&] { return !uninstall.visible(); })) << "Escape left the window open";
}

} // namespace
