// The application's process entry: the switches that end the process, then the menu-bar
// application with its one monitor.

#include "Tovik_Welmo/model/FanHelperSwitches.hpp"
#include "Tovik_Welmo/model/ProcessEntry.hpp"
#include "Tovik_Welmo/model/StartSwitches.hpp"
#include "Tovik_Welmo/ui/Application.hpp"
#include "platform/qt/DBusFileManager.hpp"
#include "platform/qt/LogindSleepWake.hpp"
#include "platform/qt/QtUserDefaults.hpp"
#include "platform/qt/TrayHost.hpp"

#include <cstdio>
#include <string>
#include <sys/prctl.h>
#include <vector>

using namespace welmo;

namespace {

void logLine(const std::string& line) {
    std::fprintf(stderr, "tovik-welmo: %s\n", line.c_str());
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    // The fan helper's switches come first and end the process.
    if (auto code = runFanHelperSwitches(args, stdout)) {
        return *code;
    }

    // The kernel's name of the process, by which the companion tool knows the application runs.
    ::prctl(PR_SET_NAME, "Tovik Welmo", 0, 0, 0);

    auto switches = StartSwitches::parse(args);
    EntryServices entry = EntryServices::unavailable(logLine);
    if (switches.ending != StartSwitches::Ending::none) {
        return runEnding(switches, args, entry, stdout);
    }

    // Revealing a file asks the desktop's file manager over D-Bus, else opens its folder.
    platform::fileManagerSlot().exchange(platform::makeDBusFileManager(platform::makeLinuxFileManager()));

    ApplicationParts parts;
    parts.makeDefaults = [] { return std::make_unique<platform::QtUserDefaults>(); };
    parts.trayAvailable = platform::trayAvailable;
    parts.statusNotifier = platform::makeStatusNotifier;
    parts.log = logLine;
    parts.deferredWork = entry.deferred;
    parts.makeFans = [args](Scheduler& mainQueue) {
        auto environment = applicationFanEnvironment(mainQueue, args);
        // After a sleep the chosen preset is sent again.
        environment.sleepWake = platform::makeLogindSleepWake();
        return std::make_unique<FanController>(std::move(environment));
    };
    return runApplication(argc, argv, switches.deferred, parts);
}
