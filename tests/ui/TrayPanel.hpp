#pragma once
// The menu panel opened from its tray item on the test's desktop (Xvfb, openbox, trayer), on a
// machine the test changes while the panel is open, used with the real pointer: the scene, the click
// that opens the panel, and the samples the panel has been given since the machine last changed.

#include "Tovik_Welmo/tray/ui/TrayScene.hpp"
#include "platform/fake/MemoryUserDefaults.hpp"
#include "tests/common/AloneInItsProcess.hpp"
#include "tests/desktop/Desktop.hpp"
#include "tests/monitor/Snapshots.hpp"

#include <QLabel>
#include <QSystemTrayIcon>
#include <functional>
#include <memory>
#include <mutex>

namespace welmo::test_tray_panel {

using test_desktop::eventually;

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

inline QWidget* shownMenuPanel() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == QLatin1String("menuPanel") && w->isVisible() && w->windowHandle() &&
            w->windowHandle()->isExposed()) {
            return w;
        }
    }
    return nullptr;
}

inline QRect globalRect(const QWidget& w) {
    return {w.mapToGlobal(QPoint(0, 0)), w.size()};
}

// Whether a label on screen in `root` holds the text.
inline bool showsText(const QWidget& root, const QString& text) {
    for (auto* label : root.findChildren<QLabel*>()) {
        if (label->isVisible() && label->text().contains(text)) {
            return true;
        }
    }
    return false;
}

// A test on the process's desktop with trayer along one edge. The Qt application lives on that
// desktop: among other tests, the test runs in a process of its own, and `elsewhere` then says it
// has run there. Skipped where the desktop or the tray cannot run.
class OnTheTray {
  protected:
    void putOnTheTray(const char* edge) {
        if (test_common::ranAloneElsewhere()) {
            elsewhere = true;
            return;
        }
        auto& shared = test_desktop::Desktop::shared();
        if (!shared.skipped.empty()) {
            GTEST_SKIP() << shared.skipped;
        }
        std::string why;
        if (!shared.x->startTray(shared.tmp, edge, why)) {
            GTEST_SKIP() << why;
        }
        desktop = &shared;
    }

    bool elsewhere = false;
    test_desktop::Desktop* desktop = nullptr;
};

struct TrayPanel {
    // The machine starts as `start` leaves it; the panel's actions are `actions` (none: the scene's).
    explicit TrayPanel(const std::function<void(WelmoSnapshot&)>& start = {},
                       PanelActions* actions = nullptr) {
        if (start) {
            machine->change(start);
        }
        auto services = MonitorServices::inert();
        services.sample = [machine = machine] { return machine->sample(); };
        // As installed: the companion tool beside the application.
        services.embeddedCLI = "/opt/tovik-welmo/tovwelmo";
        scene = std::make_unique<TrayScene>(
            settings, std::move(services), [] { return QSystemTrayIcon::isSystemTrayAvailable(); },
            std::function<void(const std::string&)>{}, Monitor::FansMaker{}, actions);
    }
    ~TrayPanel() {
        if (panel) {
            panel->hide();
        }
    }

    // Opened by a click on its tray item, as the owner opens it; the reason when it did not open.
    std::string open(test_desktop::Desktop& desktop) {
        if (!eventually([&] { return scene->monitor().core().snapshot().has_value(); })) {
            return "the monitor took no sample";
        }
        DockedIcon* icon = nullptr;
        if (!eventually([&] {
                icon = scene->items().empty() ? nullptr : scene->items()[0]->trayIcon(0);
                // trayer puts itself in place after it took the icon.
                return icon && icon->isDocked() && !icon->geometry().isEmpty() &&
                       QGuiApplication::primaryScreen()->geometry().contains(icon->geometry());
            })) {
            return "the item never docked in the tray";
        }
        desktop.click(icon->geometry().center());
        if (!eventually([&] { return (panel = shownMenuPanel()) != nullptr; })) {
            return "the click opened no panel";
        }
        // After the scene's own connection: the panel has had the sample when this runs.
        QObject::connect(&scene->monitor(), &Monitor::changed, panel, [this] {
            if (showsChange_(*scene->monitor().core().snapshot())) {
                ++given_;
            }
        });
        return {};
    }

    // Changes the machine and waits until the panel has been given two samples that have the change:
    // what the first one set going has run its course by the second.
    bool changeAndWait(const std::function<void(WelmoSnapshot&)>& how,
                       std::function<bool(const WelmoSnapshot&)> shown) {
        given_ = 0;
        showsChange_ = std::move(shown);
        machine->change(how);
        return eventually([&] { return given_ >= 2; });
    }

    std::shared_ptr<ChangingMachine> machine = std::make_shared<ChangingMachine>();
    platform::fake::MemoryUserDefaults store;
    Settings settings{store};
    std::unique_ptr<TrayScene> scene;
    QWidget* panel = nullptr;

  private:
    int given_ = 0;
    std::function<bool(const WelmoSnapshot&)> showsChange_ = [](const WelmoSnapshot&) { return false; };
};

} // namespace welmo::test_tray_panel
