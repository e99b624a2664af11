#include "Tovik_Welmo/shell/ui/Application.hpp"

#include "Tovik_Welmo/common/ui/KeptSize.hpp"
#include "Tovik_Welmo/macs/model/MacDetailTexts.hpp"
#include "Tovik_Welmo/macs/model/MyMacs.hpp"
#include "Tovik_Welmo/macs/model/MyMacsWindowModel.hpp"
#include "Tovik_Welmo/macs/ui/MyMacsWindow.hpp"
#include "Tovik_Welmo/macs/ui/RemoteAccessWindow.hpp"
#include "Tovik_Welmo/panel/model/MenuViewShape.hpp"
#include "Tovik_Welmo/requests/ui/OwnerPanels.hpp"
#include "Tovik_Welmo/shell/model/InstanceRequest.hpp"
#include "Tovik_Welmo/shell/model/MonitorServices.hpp"
#include "Tovik_Welmo/shell/model/Settings.hpp"
#include "Tovik_Welmo/shell/ui/InstanceServer.hpp"
#include "Tovik_Welmo/shell/ui/QtScheduler.hpp"
#include "Tovik_Welmo/terminal/ui/TerminalApp.hpp"
#include "Tovik_Welmo/terminal/ui/TerminalMenuActions.hpp"
#include "Tovik_Welmo/tray/ui/TrayScene.hpp"
#include "core/monitor/WelmoConfig.hpp"
#include "platform/Bonjour.hpp"

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <xcb/xcb.h>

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

// Why the desktop's display cannot be used, when it cannot: Qt's X platform aborts the process on a
// display it cannot open. A platform the owner chose other than X stands.
std::optional<std::string> displayProblem() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const std::string chosen = platform ? platform : "";
    if (!chosen.empty() && chosen.rfind("xcb", 0) != 0) {
        return std::nullopt;
    }
    if (const char* wayland = std::getenv("WAYLAND_DISPLAY"); chosen.empty() && wayland && *wayland) {
        return std::nullopt;
    }
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
        return std::string("there is no display (DISPLAY is not set)");
    }
    // A server that takes the connection and never answers would hold the start for ever: the
    // connection is tried on a thread of its own, left behind if it does not come back in time.
    auto opened = std::make_shared<std::promise<bool>>();
    auto answer = opened->get_future();
    std::thread([opened, name = std::string(display)] {
        xcb_connection_t* connection = xcb_connect(name.c_str(), nullptr);
        const bool broken = xcb_connection_has_error(connection) != 0;
        xcb_disconnect(connection);
        opened->set_value(!broken);
    }).detach();
    if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        return std::string("the display ") + display + " does not answer";
    }
    if (!answer.get()) {
        return std::string("the display ") + display + " cannot be opened";
    }
    return std::nullopt;
}

// The switch that asked for a deferred action, and the window it would show.
std::string windowSwitchName(StartSwitches::Deferred::Kind kind) {
    switch (kind) {
    case StartSwitches::Deferred::Kind::newTerminal:
        return "--new-terminal";
    case StartSwitches::Deferred::Kind::addMac:
        return "--add-mac";
    case StartSwitches::Deferred::Kind::myMacs:
        return "--my-macs";
    case StartSwitches::Deferred::Kind::attachTerminal:
        return "--attach-terminal";
    }
    return {};
}

std::string windowOf(StartSwitches::Deferred::Kind kind) {
    switch (kind) {
    case StartSwitches::Deferred::Kind::newTerminal:
    case StartSwitches::Deferred::Kind::attachTerminal:
        return "no terminal";
    case StartSwitches::Deferred::Kind::addMac:
    case StartSwitches::Deferred::Kind::myMacs:
        return "no My Macs window";
    }
    return {};
}

// SIGTERM, SIGINT and SIGHUP (the session's terminal or the session itself going) end the event
// loop, so the monitor's shutdown runs as on "Выход".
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
    ::sigaction(SIGHUP, &sa, nullptr);
}

// The shutdown steps when the process ends without leaving the event loop: Qt ends it with exit()
// when the display's connection breaks. Set while the application runs.
std::function<void()> gEndingSteps;

void runEndingSteps() {
    if (auto steps = std::exchange(gEndingSteps, nullptr)) {
        steps();
        // The sampler and the other threads still run: the static destructors that would follow
        // race with them and could crash the ending. Qt ends this way only when the display broke.
        std::fflush(nullptr);
        std::_Exit(1);
    }
}

class EndingSteps {
  public:
    EndingSteps(QApplication& app, std::function<void()> steps) {
        gEndingSteps = std::move(steps);
        static const bool registered = std::atexit(runEndingSteps) == 0;
        (void)registered;
        // Left the ordinary way, the monitor runs them itself.
        QObject::connect(&app, &QCoreApplication::aboutToQuit, [] { gEndingSteps = nullptr; });
    }
    ~EndingSteps() { gEndingSteps = nullptr; }
    EndingSteps(const EndingSteps&) = delete;
    EndingSteps& operator=(const EndingSteps&) = delete;
};

// A later start hands its request to the running application and ends; its exit code, or nothing
// when this process is to run the application.
std::optional<int> handToRunning(const platform::SingleInstance& instance,
                                 const std::vector<StartSwitches::Deferred>& deferred,
                                 const std::function<void(const std::string&)>& log) {
    switch (instance.role()) {
    case platform::SingleInstance::Role::first:
        return std::nullopt;
    case platform::SingleInstance::Role::unguarded:
        log("a second start cannot be told from the first: " + instance.problem());
        return std::nullopt;
    case platform::SingleInstance::Role::other:
        break;
    }
    if (instance.hand(instanceRequest(deferred), std::chrono::seconds(5))) {
        log("already running; the running application took the request");
        return 0;
    }
    log("error: the running application does not answer; a second one is not started");
    return 1;
}

// The watched Macs' network work: one thread, on which each peer makes its own serial queue. It is
// stopped and joined before the main queue that its reports are posted to goes.
class PeerNetwork {
  public:
    PeerNetwork() : guard_(boost::asio::make_work_guard(io_)), thread_([this] { io_.run(); }) {}
    ~PeerNetwork() {
        guard_.reset();
        io_.stop();
        thread_.join();
    }
    PeerNetwork(const PeerNetwork&) = delete;
    PeerNetwork& operator=(const PeerNetwork&) = delete;
    MessagePipe::Queue executor() { return io_.get_executor(); }

  private:
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
    std::thread thread_;
};

// "--my-macs" opens the My Macs window; "--add-mac" opens it with the add sheet filled in with the
// link, so that nothing is watched until the owner presses "Добавить". The terminal switches open
// terminal windows.
class AppDeferredWork final : public DeferredWork {
  public:
    AppDeferredWork(MyMacsWindow& window, TerminalApp& terminal) : window_(window), terminal_(terminal) {}
    void openNewTerminal() override { terminal_.openNewTerminal(); }
    void addMac(const std::string& link) override { window_.showAddSheet(Monitor::shared(), link); }
    void showMyMacs() override { window_.show(Monitor::shared()); }
    void attachTerminal(const std::string& sessionId) override { terminal_.attachTerminal(sessionId); }

  private:
    MyMacsWindow& window_;
    TerminalApp& terminal_;
};

// This Mac's buttons in the My Macs window: a quit goes through the monitor's owner rules, a stop
// through the AI process control, and either asks for a fresh sample.
LocalMacActions localActions(OwnerPanels& owner) {
    LocalMacActions a;
    a.quit = [&owner](const RemoteApp& app, bool force) {
        owner.quitRunningApp(app.name, app.bundlePath, app.bundleID, app.pid, MacDetailTexts::quitDetail(),
                             force);
    };
    a.stop = [](const RemoteTask& task) {
        MyMacsWindowModel::stopOnThisMac(task,
                                         {MyMacsWindowModel::ownerStop(OwnerStopServices::application()),
                                          [] { QApplication::beep(); },
                                          [] {
                                              if (auto* monitor = Monitor::shared()) {
                                                  monitor->sample();
                                              }
                                          }});
    };
    a.ignoredQuit = [&owner] { return owner.ignoredQuit(); };
    a.forceQuitIgnored = [&owner] { owner.forceQuitIgnored(); };
    a.keepIgnored = [&owner] { owner.keepIgnored(); };
    return a;
}

} // namespace

int runApplication(int& argc, char** argv, const std::vector<StartSwitches::Deferred>& deferred,
                   const ApplicationParts& parts) {
    // One application per user: a later start only brings the running one's panel up, or hands it
    // the switches it was given.
    auto instance = platform::SingleInstance::claim(platform::instanceFolder());
    if (auto code = handToRunning(instance, deferred, parts.log)) {
        return *code;
    }
    // Without a display the application still samples and writes the store, only without windows.
    bool windows = hasDisplay();
    if (auto problem = displayProblem()) {
        windows = false;
        // Every switch asks for a window: without one to show it in, that is said and nothing starts.
        if (!deferred.empty()) {
            parts.log("error: " + windowSwitchName(deferred.front().kind) + ": " + *problem + ", so " +
                      windowOf(deferred.front().kind) + " can be shown");
            return 1;
        }
        parts.log(*problem + "; sampling goes on without windows");
        ::unsetenv("DISPLAY");
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // The off-screen platform's remarks on windows it cannot raise or size mean nothing here:
        // the line above said what the owner needs; only a fatal message still gets through.
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
            if (type == QtFatalMsg) {
                std::fprintf(stderr, "%s\n", qPrintable(text));
            }
        });
    }
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    QApplication::setApplicationName("Tovik Welmo");
    QApplication::setQuitOnLastWindowClosed(false);
    quitOnSignals(app);

    auto defaults = parts.makeDefaults();
    // Said once in the log as each comes up, and in the panel's error rows while it lasts.
    defaults->onProblem([log = parts.log](const platform::SettingsProblem& problem) { log(problem.text); });
    if (auto problem = WelmoConfig::problem()) {
        parts.log(*problem);
    }
    Settings settings(*defaults);
    // Windows the owner resizes come back at the size they were closed at.
    keepWindowSizesIn(&settings);
    struct ForgetSizes {
        ~ForgetSizes() { keepWindowSizesIn(nullptr); }
    } forgetSizes;
    OwnerPanels owner(settings, parts.log);
    auto services = MonitorServices::application();
    services.settingsProblems = [store = defaults.get()] {
        std::vector<std::string> problems;
        if (auto problem = store->problem()) {
            problems.push_back(settingsProblemText(*problem));
        }
        if (auto problem = WelmoConfig::problemRu()) {
            problems.push_back(*problem);
        }
        return problems;
    };
    owner.install(services);
    // The terminal client, its windows and the session-host keeper that the monitor runs.
    auto terminal = std::make_shared<TerminalApp>(&app, settings);
    services.terminal = terminal;
    auto notifier = windows && parts.statusNotifier ? parts.statusNotifier() : nullptr;
    TrayScene scene(settings, std::move(services), parts.trayAvailable, parts.log, parts.makeFans, &owner,
                    std::move(notifier));
    owner.attach(scene.monitor());
    EndingSteps ending(app, [&scene, log = parts.log] {
        log("the display is gone; ending");
        scene.monitor().core().willTerminate();
    });

    // The watched Macs: their state and timers on the main queue, their network on a thread of
    // their own. Declared in this order so that the thread ends before the main queue goes.
    QtScheduler mainQueue(&app);
    PeerNetwork network;
    MyMacs myMacs(settings, {&mainQueue, network.executor(), platform::bonjour()});
    MyMacsWindow myMacsWindow(myMacs, settings, localActions(owner));
    auto work = std::make_shared<AppDeferredWork>(myMacsWindow, *terminal);
    // The terminal's menus and palette open My Macs too.
    TerminalMenuActions::shared().hooks().showMyMacs = [&myMacsWindow] {
        myMacsWindow.show(Monitor::shared());
    };
    // The services menu's terminal items and windows.
    RemoteAccessWindow remoteAccess([] { return RemoteAccessServices::application(); });
    ServicesMenuTargets menuTargets = ServicesMenuTargets::terminal(terminal->terminals());
    menuTargets.myMacs = [&myMacsWindow] { myMacsWindow.show(Monitor::shared()); };
    menuTargets.remoteAccess = [&remoteAccess] { remoteAccess.show(); };
    owner.setServicesMenu(std::move(menuTargets));
    // Without a tray there is no item to click: the panel opens as a window of its own.
    if (windows && !scene.statusItems() && !(parts.trayAvailable && parts.trayAvailable())) {
        scene.openPanel(std::nullopt);
    }

    std::optional<InstanceServer> server;
    if (instance.role() == platform::SingleInstance::Role::first) {
        server.emplace(instance, [&scene, work](const std::vector<StartSwitches::Deferred>& asked) {
            if (asked.empty()) {
                scene.openPanel(std::nullopt);
            }
            for (const auto& action : asked) {
                runDeferred(action, *work, Monitor::shared() != nullptr);
            }
        });
    }
    for (const auto& action : deferred) {
        QTimer::singleShot(action.delay, &app,
                           [action, work] { runDeferred(action, *work, Monitor::shared() != nullptr); });
    }
    return QApplication::exec();
}

} // namespace welmo
