#pragma once
// Every window of the application, made as the application makes it over services that touch
// nothing, and opened one by one by name, for the tests that watch where windows open.

#include "Tovik_Welmo/guide/ui/HelpWindow.hpp"
#include "Tovik_Welmo/macs/ui/MyMacsWindow.hpp"
#include "Tovik_Welmo/macs/ui/RemoteAccessWindow.hpp"
#include "Tovik_Welmo/maintenance/ui/MaintenanceWindows.hpp"
#include "Tovik_Welmo/maintenance/ui/UninstallWindow.hpp"
#include "Tovik_Welmo/maintenance/ui/UpdatesWindow.hpp"
#include "Tovik_Welmo/schemes/ui/ProfileStoreSignal.hpp"
#include "Tovik_Welmo/schemes/ui/TerminalSettingsWindow.hpp"
#include "Tovik_Welmo/terminal/ui/TerminalFrame.hpp"
#include "Tovik_Welmo/terminal/ui/TerminalWindowController.hpp"
#include "core/common/Executor.hpp"
#include "platform/fake/FakeBonjour.hpp"
#include "platform/fake/MemoryUserDefaults.hpp"
#include "platform/fake/TempDir.hpp"
#include "term/gateway/RemoteIdentity.hpp"
#include "tests/desktop/StillMaintenance.hpp"
#include "tests/desktop/StillUninstall.hpp"
#include "tests/desktop/StillWindows.hpp"
#include "tests/fan/FakeScheduler.hpp"
#include "tests/maintenance2/StillUpdater.hpp"

#include <QPointer>
#include <QRect>
#include <boost/asio/io_context.hpp>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

namespace welmo::test_desktop {

// A screen the placement tests run on: its size as Xvfb takes it, Qt's scale, and the factor of
// the desktop's font.
struct Screen {
    const char* name;
    const char* size;
    const char* scale;
    double font;
};

// Named by its name in the test's own name.
inline void PrintTo(const Screen& screen, std::ostream* out) {
    *out << screen.name;
}

// Within a pixel, as a scale of 1.5 rounds a window's frame and place.
inline bool near(QPoint a, QPoint b) {
    return std::abs(a.x() - b.x()) <= 1 && std::abs(a.y() - b.y()) <= 1;
}
inline bool near(QSize a, QSize b) {
    return near(QPoint(a.width(), a.height()), QPoint(b.width(), b.height()));
}

// Everything the windows are built over, as the application's own would be but touching nothing.
struct EveryWindow {
    platform::fake::TempDir tmp;
    platform::fake::MemoryUserDefaults defaults;
    Settings settings{defaults};
    testing_fan::FakeScheduler queue;
    InlineExecutor inline_;
    std::shared_ptr<MaintenanceWindowsView> maintenance;
    std::unique_ptr<UninstallWindow> uninstall;
    std::unique_ptr<SelfUpdater> updater;
    std::unique_ptr<UpdatesWindow> updates;
    std::unique_ptr<HelpWindow> guide;
    boost::asio::io_context io;
    std::shared_ptr<platform::fake::FakeBonjour> bonjour = std::make_shared<platform::fake::FakeBonjour>();
    std::unique_ptr<MyMacs> macs;
    std::unique_ptr<MyMacsWindow> myMacs;
    std::unique_ptr<RemoteAccessWindow> remote;
    TerminalProfiles profiles{settings};
    ProfileStoreSignal signal{profiles};
    std::unique_ptr<TerminalSettingsWindow> terminalSettings;
    // A frame closed goes by itself once its last page has.
    std::vector<QPointer<TerminalFrame>> terminals;

    EveryWindow() {
        RemoteIdentity::setDirectoryOverride(tmp / "remote");
        maintenance = std::make_shared<MaintenanceWindowsView>(queue, stillCleanup(), stillDisk(),
                                                               [](const std::optional<std::string>&) {});
        uninstall = std::make_unique<UninstallWindow>(stillUninstall(), settings, inline_);
        updater = std::make_unique<SelfUpdater>(test_maintenance::stillUpdater(), settings, inline_);
        UpdatesServices check;
        check.background = [](std::function<void()>) {};
        updates = std::make_unique<UpdatesWindow>(*updater, check, inline_);
        guide = stillGuide(tmp / "Guide");
        macs = std::make_unique<MyMacs>(settings, MacPeer::Context{&queue, io.get_executor(), bonjour});
        myMacs = std::make_unique<MyMacsWindow>(*macs, settings, LocalMacActions{});
        remote = stillRemoteAccess();
        terminalSettings = stillTerminalSettings(signal, settings);
    }
    ~EveryWindow() {
        for (const auto& frame : terminals) {
            delete frame.data();
        }
        myMacs.reset();
        RemoteIdentity::setDirectoryOverride(std::nullopt);
    }

    // A terminal window as the application makes one: a page in a frame of its own, shown by the
    // frame; `saved` is a place a former session left for it.
    QWidget* terminal(bool hotkey, std::optional<TerminalRect> saved = std::nullopt) {
        auto* page = new TerminalWindowController(std::weak_ptr<Terminals>(), hotkey);
        auto* frame = terminals.emplace_back(new TerminalFrame(hotkey)).data();
        frame->addPage(page);
        if (saved) {
            page->setFrameRect(*saved);
        }
        frame->present(page);
        return frame;
    }

    struct Opener {
        const char* name;
        std::function<QWidget*()> open;
        // The size the window asks for on a screen with room for it.
        std::optional<QSize> preferred;
        // Whether it stands where it belongs in the area, for a window with a place of its own.
        std::function<bool(const QWidget& window, const QRect& area)> placed;
    };
    std::vector<Opener> openers() {
        return {
            {"cleanup",
             [this] {
                 maintenance->openCleanup(std::nullopt);
                 return static_cast<QWidget*>(maintenance->cleanupFrame());
             }},
            {"disk",
             [this] {
                 maintenance->openDiskUsage(std::nullopt);
                 return static_cast<QWidget*>(maintenance->diskFrame());
             }},
            {"uninstall",
             [this] {
                 uninstall->show(std::nullopt, std::nullopt, false);
                 return uninstall->window();
             }},
            {"updates",
             [this] {
                 updates->show();
                 return updates->window();
             }},
            {"guide",
             [this] {
                 guide->show(std::nullopt);
                 return guide->window();
             },
             QSize(820, 860)},
            {"myMacs",
             [this] {
                 myMacs->show(nullptr);
                 return myMacs->window();
             }},
            {"remote",
             [this] {
                 remote->show();
                 return remote->window();
             }},
            {"terminalSettings",
             [this] {
                 terminalSettings->show();
                 return terminalSettings->window();
             }},
            {"terminal", [this] { return terminal(false); }, QSize(760, 480)},
            {"hotkeyTerminal", [this] { return terminal(true); }, std::nullopt,
             [](const QWidget& window, const QRect& area) {
                 const QRect frame = window.frameGeometry();
                 return near(frame.topLeft(), area.topLeft()) &&
                        near(frame.size(), QSize(area.width(), area.height() / 2));
             }},
            // Saved far off a larger screen: at the area's top right corner, its size kept where it fits.
            {"restoredTerminal",
             [this] {
                 return terminal(false, TerminalRect{9000, -7000, 1800, 1000});
             },
             std::nullopt,
             [](const QWidget& window, const QRect& area) {
                 const QRect frame = window.frameGeometry();
                 const QSize room = area.size() - (frame.size() - window.size());
                 return near(frame.topRight(), area.topRight()) &&
                        near(window.size(), QSize(1800, 1000).boundedTo(room));
             }},
        };
    }
};

} // namespace welmo::test_desktop
