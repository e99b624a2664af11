#include "Tovik_Welmo/ui/Application.hpp"

#include "Tovik_Welmo/model/MonitorServices.hpp"
#include "Tovik_Welmo/model/Settings.hpp"
#include "Tovik_Welmo/ui/OwnerPanels.hpp"
#include "Tovik_Welmo/ui/TrayScene.hpp"

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace welmo {

namespace {

bool hasDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        if (const char* v = std::getenv(name); v && *v) {
            return true;
        }
    }
    return false;
}

// SIGTERM and SIGINT end the event loop, so the monitor's shutdown runs as on "Выход".
int gSignalPipe[2] = {-1, -1};

void onSignal(int) {
    char c = 1;
    [[maybe_unused]] auto n = ::write(gSignalPipe[1], &c, 1);
}

void quitOnSignals(QApplication& app) {
    if (::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    auto* notifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
        char buf[16];
        while (::read(gSignalPipe[0], buf, sizeof buf) > 0) {
        }
        QCoreApplication::quit();
    });
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
}

} // namespace

int runApplication(int& argc, char** argv, const std::vector<StartSwitches::Deferred>& deferred,
                   const ApplicationParts& parts) {
    // Without any display the application still samples and writes the store, only without a tray.
    if (!hasDisplay()) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    QApplication::setApplicationName("Tovik Welmo");
    QApplication::setQuitOnLastWindowClosed(false);
    quitOnSignals(app);

    auto defaults = parts.makeDefaults();
    Settings settings(*defaults);
    OwnerPanels owner(settings, parts.log);
    auto services = MonitorServices::application();
    owner.install(services);
    TrayScene scene(settings, std::move(services), parts.trayAvailable, parts.log, parts.makeFans, &owner);
    owner.attach(scene.monitor());
    // Without a tray there is no item to click: the panel opens as a window of its own.
    if (hasDisplay() && !(parts.trayAvailable && parts.trayAvailable())) {
        scene.openPanel(std::nullopt);
    }

    for (const auto& action : deferred) {
        QTimer::singleShot(action.delay, &app, [action, work = parts.deferredWork] {
            runDeferred(action, *work, Monitor::shared() != nullptr);
        });
    }
    return QApplication::exec();
}

} // namespace welmo
