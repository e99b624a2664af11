#pragma once
// The menu panel on a made-up monitor: the rich fixture snapshot (or one a test gives), a fan
// controller over a helper in memory and a daemon service the test sets, and actions that record
// the owner's clicks.

#include "Tovik_Welmo/panel/ui/MenuView.hpp"
#include "core/common/Json.hpp"
#include "platform/Files.hpp"
#include "platform/fake/FakeDaemonService.hpp"
#include "platform/fake/MemoryUserDefaults.hpp"
#include "tests/fan/FakeFanHelper.hpp"
#include "tests/maintenance2/XDisplay.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>

namespace welmo::test_panel {

// The one Qt application of the test process, shared with the tests that click the panel on an
// X server: Qt takes its platform once per process, so a page test that made an offscreen
// application first would leave the desktop tests' panels where no click reaches them.
inline QApplication& app() {
    return test::app();
}

inline WelmoSnapshot richSnapshot() {
    auto text = platform::readFile(std::string(WELMO_FIXTURES) + "/snapshots/rich.json");
    auto snapshot = text ? json::decode<WelmoSnapshot>(*text) : std::nullopt;
    EXPECT_TRUE(snapshot) << "the rich fixture decodes";
    return snapshot.value_or(WelmoSnapshot{});
}

struct RecordingActions : PanelActions {
    struct Quit {
        std::string bundlePath;
        bool force;
    };
    std::vector<Quit> quits;
    std::vector<int32_t> stops;
    int uninstalls = 0;
    int updates = 0;
    void quitApp(const AppGroup& app, bool force) override { quits.push_back({app.bundlePath, force}); }
    void stopProcess(int32_t pid) override { stops.push_back(pid); }
    void openUninstall() override { ++uninstalls; }
    void openUpdates() override { ++updates; }
};

// The panel on its own monitor; the fan controller's main queue is the one the test gives.
struct PagesRig {
    // The daemon's status is what the controller reads when the monitor makes it.
    PagesRig(Scheduler& main, WelmoSnapshot snapshot,
             platform::DaemonStatus status = platform::DaemonStatus::notRegistered,
             FanController::Environment fans = {}) {
        service->current = status;
        if (!fans.main) {
            fans = {&main, service, helper.connector(), nullptr, {"test_panel"}};
        }
        auto services = MonitorServices::inert();
        services.sample = [snapshot] { return snapshot; };
        services.sleep = [](double) {};
        services.makeFans = [fans] { return std::make_unique<FanController>(fans); };
        monitor = MonitorCore::preview(std::move(services));
    }
    void open(MenuPage page) {
        store.values["menuPage"] = std::to_string(int(page));
        view = std::make_unique<MenuView>(*monitor, settings, actions);
        view->adjustSize();
    }
    FanController& fans() { return *monitor->fans(); }
    template <class T = QWidget> T* find(const char* name) const { return view->findChild<T*>(name); }
    template <class T = QWidget> std::vector<T*> all(const char* name) const {
        auto found = view->findChildren<T*>(name);
        return std::vector<T*>(found.begin(), found.end());
    }
    std::vector<std::string> rowTexts() const {
        std::vector<std::string> out;
        for (auto* label : view->findChildren<QLabel*>("rowText")) {
            out.push_back(label->text().toStdString());
        }
        return out;
    }
    QWidget* page() const { return find("page"); }

    testing_fan::FakeFanHelper helper;
    std::shared_ptr<platform::fake::FakeDaemonService> service =
        std::make_shared<platform::fake::FakeDaemonService>();
    platform::fake::MemoryUserDefaults store;
    Settings settings{store};
    RecordingActions actions;
    std::unique_ptr<MonitorCore> monitor;
    std::unique_ptr<MenuView> view;
};

} // namespace welmo::test_panel
