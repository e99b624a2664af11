// Escape, pressed on the keyboard under a window manager, closes the sheet or menu in front and
// nothing behind it: the uninstall window's question, and the scheme browser's licence and export
// menu (the browser's own Escape is its Cancel).

#include "Desktop.hpp"
#include "Tovik_Welmo/maintenance/ui/UninstallView.hpp"
#include "Tovik_Welmo/schemes/ui/ProfileStoreSignal.hpp"
#include "Tovik_Welmo/schemes/ui/SchemeBrowser.hpp"
#include "Tovik_Welmo/schemes/ui/SchemeViews.hpp"
#include "Tovik_Welmo/schemes/ui/TerminalSchemes.hpp"
#include "Tovik_Welmo/shell/model/Settings.hpp"
#include "core/common/Executor.hpp"
#include "platform/fake/MemoryUserDefaults.hpp"

#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWindow>
#include <gtest/gtest.h>

using namespace welmo;
using namespace welmo::test_desktop;

namespace {

// Escape on the keyboard, once the window in front has the keyboard: a popup (a menu) by its grab,
// any other window by the X server's focus as well as Qt's.
void pressEscape(const Desktop& desktop, QWidget& inFront) {
    QWidget* window = inFront.window();
    const bool popup = window->windowType() == Qt::Popup;
    const std::string id = std::to_string(window->winId());
    ASSERT_TRUE(eventually([&] {
        if (popup) {
            return QApplication::activePopupWidget() == window;
        }
        return QApplication::activeWindow() == window && QApplication::focusWidget() != nullptr &&
               QApplication::focusWidget()->window() == window &&
               desktop.xdotool({"getwindowfocus"}).rfind(id, 0) == 0;
    })) << "the window in front never took the keyboard";
    desktop.xdotool({"key", "Escape"});
}

UninstallServices stillUninstall() {
    UninstallServices s;
    s.now = [] { return welmo::Clock::now(); };
    s.background = [](std::function<void()>) {};
    s.loadFailures = [] { return std::vector<Uninstall::Failure>{}; };
    s.saveFailures = [](const std::vector<Uninstall::Failure>&) {};
    s.retryable = [](const Uninstall::Failure&) { return true; };
    return s;
}

TEST_F(OnTheDesktop, EscapeClosesTheUninstallQuestionAndRemovesNothing) {
    platform::fake::MemoryUserDefaults defaults;
    Settings settings(defaults);
    InlineExecutor queue;
    UninstallModel model(stillUninstall(), settings, queue);
    Uninstall::App app;
    app.name = "Sketcher";
    app.path = "/home/owner/Applications/Sketcher.AppImage";
    model.preset({app}, app, {}, std::nullopt);
    model.setDeleteNow(true);
    int closed = 0;
    QWidget frame;
    auto* layout = new QVBoxLayout(&frame);
    auto* view = new UninstallView(model, [&closed] { ++closed; });
    layout->addWidget(view);
    frame.show();
    // The window settles under the window manager before the question is asked, as it has before a
    // hand reaches its button: a question opened with its window loses the keyboard to it for a moment.
    ASSERT_TRUE(eventually([&] {
        return QApplication::activeWindow() == &frame &&
               desktop.xdotool({"getwindowfocus"}).rfind(std::to_string(frame.winId()), 0) == 0;
    }));
    auto* ask = view->findChild<QPushButton*>("mainButton");
    ASSERT_TRUE(ask && ask->isEnabled());
    desktop.click(ask->mapToGlobal(ask->rect().center()));
    ASSERT_TRUE(eventually([&] { return view->confirmation() && view->confirmation()->isVisible(); }));
    pressEscape(desktop, *view->confirmation());
    EXPECT_TRUE(eventually([&] { return view->confirmation() == nullptr; }));
    EXPECT_FALSE(model.running());
    EXPECT_EQ(closed, 0);
    EXPECT_TRUE(frame.isVisible());
}

struct NoFiles final : SchemeFileChooser {
    std::optional<std::string> openSchemeFile(const std::string&) override { return std::nullopt; }
    std::optional<std::string> saveSchemeFile(const std::string&) override { return std::nullopt; }
};

TEST_F(OnTheDesktop, EscapeClosesTheSchemeBrowsersLicenceAndExportMenuButNotTheBrowser) {
    platform::fake::MemoryUserDefaults defaults;
    Settings settings(defaults);
    TerminalProfiles store(settings);
    ProfileStoreSignal signal(store);
    NoFiles chooser;
    TerminalSchemeWindow::Services s;
    s.store = &signal;
    s.currentWindow = []() -> TerminalWindowSide* { return nullptr; };
    s.chooser = &chooser;
    s.settings = &settings;
    s.beep = [] {};
    TerminalSchemeWindow window(s);
    window.show(std::nullopt, std::nullopt);
    ASSERT_TRUE(window.window());
    SchemeBrowser& browser = *window.browser();
    browser.model().select("Dracula");
    // The window settles before its licence opens, as it has before a hand reaches the button: a
    // popover opened with its window may have its Escape go to the window manager's focus move.
    ASSERT_TRUE(eventually(
        [&] { return window.window()->isActiveWindow() && desktop.keyboardIn(*window.window()); }));

    browser.licenseButton()->click();
    ASSERT_TRUE(
        eventually([&] { return browser.licensePopover() && browser.licensePopover()->isVisible(); }));
    pressEscape(desktop, *browser.licensePopover());
    EXPECT_TRUE(eventually([&] { return browser.licensePopover() == nullptr; }));
    EXPECT_TRUE(window.window()->isVisible());

    QMenu* menu = browser.exportButton()->menu();
    ASSERT_TRUE(menu);
    menu->popup(browser.exportButton()->mapToGlobal(QPoint(0, browser.exportButton()->height())));
    ASSERT_TRUE(eventually([&] { return menu->isVisible(); }));
    pressEscape(desktop, *menu);
    EXPECT_TRUE(eventually([&] { return !menu->isVisible(); }));
    EXPECT_TRUE(window.window()->isVisible());

    // With nothing in front, Escape is the browser's Cancel.
    window.window()->activateWindow();
    pressEscape(desktop, *window.window());
    EXPECT_TRUE(eventually([&] { return !window.window()->isVisible(); }));
}

} // namespace
