// Wakes from logind's PrepareForSleep signal, over a private bus with a stand-in logind.

#include "platform/fake/StartedChild.hpp"
#include "platform/fake/TempDir.hpp"
#include "platform/qt/LogindSleepWake.hpp"
#include "tests/app/SocketListens.hpp"
#include "tests/qtplatform/CoreApp.hpp"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

// The environment is copied whole so that the daemon child inherits this process's environment.
extern char** environ;

using namespace welmo;

namespace {

const char* const kDaemon = "/usr/bin/dbus-daemon";

// Turns the event loop in short passes until `done` holds or `limit` runs out, sleeping 5 ms
// between passes. Called with a condition that never holds, it waits a fixed time so that late
// signals still get delivered.
void spin(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < until) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Broadcasts PrepareForSleep on logind's path and interface with no destination, so every
// connection on the bus may receive it. `true` means going to sleep and `false` means woken.
void prepareForSleep(QDBusConnection& from, bool sleeping) {
    auto signal = QDBusMessage::createSignal("/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                             "PrepareForSleep");
    signal << sleeping;
    from.send(signal);
}

} // namespace

// Three connections share one bus: the application, one that owns org.freedesktop.login1, and an
// impostor that owns no name. Only a wake sent by the name's owner may count.
TEST(LogindSleepWake, OnlyLogindsWakeIsHeard) {
    if (!std::filesystem::exists(kDaemon)) {
        GTEST_SKIP() << "dbus-daemon is not installed (scripts/install-deps installs it)";
    }
    platform::fake::TempDir dir;
    // The same unix socket path goes into the config's listen element and into every connection,
    // so the daemon and the clients meet there.
    std::string address = "unix:path=" + dir / "bus";
    std::ofstream(dir / "bus.conf")
        << "<busconfig><type>session</type><listen>" << address
        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
           "<allow own=\"*\"/></policy></busconfig>\n";
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        env.emplace_back(*e);
    }
    // --nofork keeps the daemon as a direct child that StartedChild holds for the length of the
    // test.
    platform::fake::StartedChild daemon(kDaemon, {kDaemon, "--nofork", "--config-file=" + dir / "bus.conf"},
                                        dir.path(), env);
    ASSERT_TRUE(daemon);
    // This waits up to 60 s for the socket and does not fail if it never appears. In that case the
    // connection check further down fails instead.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!test_app::socketListens(dir / "bus") && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    // The application object has to exist before any Qt D-Bus connection is made.
    test_status::coreApp();
    // Qt keeps a named connection for the whole process: these go with this test's bus.
    struct Forget {
        ~Forget() {
            for (const char* connection : {"application", "logind", "impostor"}) {
                QDBusConnection::disconnectFromBus(connection);
            }
        }
    } forget;
    auto application = QDBusConnection::connectToBus(QString::fromStdString(address), "application");
    auto logind = QDBusConnection::connectToBus(QString::fromStdString(address), "logind");
    auto impostor = QDBusConnection::connectToBus(QString::fromStdString(address), "impostor");
    ASSERT_TRUE(application.isConnected() && logind.isConnected() && impostor.isConnected());
    // This gives the logind connection the well-known name whose signals the wake observer is
    // expected to accept.
    ASSERT_TRUE(logind.registerService("org.freedesktop.login1"));

    auto wake = platform::makeLogindSleepWake(application);
    int woke = 0;
    // The returned handle keeps the observation alive, and `woke` counts each wake that is
    // delivered.
    auto handle = wake->observeWake([&] { ++woke; });
    ASSERT_TRUE(handle);

    // The expected outcome is one wake: the impostor's wake must be ignored, and the signal for
    // going to sleep is not a wake.
    prepareForSleep(impostor, false); // not from logind
    prepareForSleep(logind, true);    // going to sleep
    prepareForSleep(logind, false);   // woken
    spin([&] { return woke > 0; }, std::chrono::seconds(60));
    // A further 200 ms lets any wrongly accepted signal arrive, which would make the count 2.
    spin([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(woke, 1);

    // Once the handle is dropped, a genuine wake from logind must no longer reach the callback.
    handle.reset();
    prepareForSleep(logind, false);
    spin([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(woke, 1);
}
