#pragma once
// The application's terminal on the test's desktop, beside another program's window (an xterm): its
// one terminal client over the real session host, its hot key held on the X server, its menus,
// palette and windows wired as the application wires them, and a terminal window on a bash session
// to start from. The keyboard has a Russian group beside the Latin one, as a Russian owner's has,
// so that the palette can be typed into in Russian; a test may ask for another layout.

#include "Desktop.hpp"
#include "EveryWindow.hpp"
#include "Tovik_Welmo/terminal/ui/HostTerminalView.hpp"
#include "Tovik_Welmo/terminal/ui/TerminalApp.hpp"
#include "Tovik_Welmo/terminal/ui/TerminalCommandPalette.hpp"
#include "Tovik_Welmo/terminal/ui/TerminalFrame.hpp"
#include "Tovik_Welmo/terminal/ui/TerminalMenuActions.hpp"
#include "Tovik_Welmo/terminal/ui/TerminalWindowController.hpp"
#include "core/store/WelmoStore.hpp"
#include "platform/Folders.hpp"
#include "tests/app/SocketListens.hpp"
#include "tests/common/ScopedEnvironment.hpp"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <csignal>

namespace welmo::test_desktop {

inline constexpr const char* kSetxkbmap = "/usr/bin/setxkbmap";

// The desktop window a terminal window shows in: its frame.
inline QWidget* frameOf(TerminalWindowSide* window) {
    auto* page = dynamic_cast<TerminalWindowController*>(window);
    return page != nullptr ? static_cast<QWidget*>(TerminalFrame::of(page)) : nullptr;
}

// The pane of a terminal window the keys go to.
inline QWidget* paneOf(TerminalWindowSide* window) {
    auto* page = dynamic_cast<TerminalWindowController*>(window);
    return page != nullptr ? static_cast<QWidget*>(page->focusedView()) : nullptr;
}

struct TheTerminal : BesideAnXterm {
    // The keyboard's layouts, as setxkbmap takes them.
    std::string layouts = "us,ru";
    // HOME, the XDG folders and SHELL are this test's only: the host and its shells run in them.
    test_common::ScopedEnvironment environment;
    platform::fake::TempDir folders;
    std::string socket;
    std::unique_ptr<EveryWindow> every;
    platform::fake::MemoryUserDefaults defaults;
    Settings settings{defaults};
    QObject context;
    std::unique_ptr<TerminalApp> app;
    // The window the owner works in, on a bash session.
    QWidget* terminal = nullptr;

    void SetUp() override {
        BesideAnXterm::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        for (const char* tool : {"/bin/bash", kSetxkbmap}) {
            if (!platform::pathExists(tool)) {
                GTEST_SKIP() << tool << " is not installed (scripts/install-deps installs it)";
            }
        }
        desktop.run(kSetxkbmap, {"-layout", layouts});
        for (const char* folder : {"home", "run"}) {
            ::mkdir((folders / folder).c_str(), 0700);
        }
        environment.set("HOME", folders / "home");
        environment.set("XDG_DATA_HOME", folders / "data");
        environment.set("XDG_CONFIG_HOME", folders / "config");
        environment.set("XDG_CACHE_HOME", folders / "cache");
        environment.set("XDG_RUNTIME_DIR", folders / "run");
        environment.set("SHELL", "/bin/bash");
        environment.set("LANG", "C.UTF-8");
        // The store folder is worked out once per process: this test's folders must be in it.
        WelmoStore::setDirectory(platform::joinPath(platform::folders()->applicationSupport(), "TovikWelmo"));
        socket = WelmoStore::path("term.sock");

        every = std::make_unique<EveryWindow>();
        settings.setText("terminalHotkey", "ctrlGrave");
        app = std::make_unique<TerminalApp>(&context, settings);
        // As the monitor does at start-up.
        app->registerHotkey();
        // My Macs is the application's window, plugged in by its shell.
        TerminalMenuActions::shared().hooks().showMyMacs = [this] { every->myMacs->show(nullptr); };

        app->openNewTerminal();
        ASSERT_FALSE(terminals().empty()) << "the terminal did not start";
        terminal = frameOf(terminals().front());
        ASSERT_TRUE(terminal != nullptr && shownOnScreen(*terminal));
    }
    void TearDown() override {
        if (TerminalCommandPalette::shared().isVisible()) {
            TerminalCommandPalette::shared().hide();
        }
        BesideAnXterm::TearDown();
        // The next test of the process starts on an empty desktop.
        app.reset();
        std::vector<QPointer<TerminalFrame>> frames;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            frames.emplace_back(qobject_cast<TerminalFrame*>(w));
        }
        for (const auto& frame : frames) {
            delete frame.data();
        }
        // The host outlives the application, as it does for the owner: it ends here.
        if (!socket.empty()) {
            for (int tries = 0; tries < 100; ++tries) {
                auto pid = test_app::listenerPid(socket);
                if (!pid) {
                    break;
                }
                ::kill(*pid, SIGKILL);
                eventually([&] { return test_app::listenerPid(socket) != pid; }, 1);
            }
        }
    }

    const std::vector<TerminalWindowSide*>& terminals() const { return app->terminals()->controllers(); }
    QWidget* hotkeyWindow() const { return frameOf(app->terminals()->hotkeyController()); }

    // Ctrl+Shift+P in a terminal window (the first one when none is given), the query typed,
    // Return: the reason when the palette did not offer the command first.
    std::string chooseInThePalette(const QString& query, const QString& title, QWidget* in = nullptr) {
        turnTo((in != nullptr ? in : terminal)->winId());
        TerminalCommandPalette& palette = TerminalCommandPalette::shared();
        desktop.xdotool({"key", "ctrl+shift+p"});
        if (!eventually([&] { return palette.isVisible() && desktop.keyboardIn(palette); })) {
            return "the palette did not open with the keys";
        }
        desktop.xdotool({"type", "--delay", "20", query.toStdString()});
        auto* field = palette.findChild<QLineEdit*>("paletteField");
        auto* list = palette.findChild<QListWidget*>("paletteList");
        auto first = [&]() -> QString {
            QWidget* row = list->count() > 0 ? list->itemWidget(list->item(0)) : nullptr;
            auto* label = row != nullptr ? row->findChild<QLabel*>("paletteTitle") : nullptr;
            return label != nullptr ? label->text() : QString();
        };
        if (!eventually([&] { return field->text() == query && first() == title; }, 10)) {
            return "the palette reads \"" + field->text().toStdString() + "\" and offers \"" +
                   first().toStdString() + "\" first";
        }
        desktop.xdotool({"key", "Return"});
        return {};
    }
};

} // namespace welmo::test_desktop
