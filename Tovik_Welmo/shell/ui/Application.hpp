#pragma once
// The menu-bar application: the Qt application object, the scenes with their one monitor, and the
// deferred switches; returns when the application ends.

#include "Tovik_Welmo/shell/model/ProcessEntry.hpp"
#include "Tovik_Welmo/shell/model/StartSwitches.hpp"
#include "Tovik_Welmo/shell/ui/Monitor.hpp"
#include "platform/StatusNotifier.hpp"
#include "platform/UserDefaults.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace welmo {

struct ApplicationParts {
    // Made once the application object exists.
    std::function<std::unique_ptr<platform::UserDefaults>()> makeDefaults;
    std::function<bool()> trayAvailable;
    // Status-notifier items of the session bus; made once the application object exists.
    std::function<std::shared_ptr<platform::StatusNotifier>()> statusNotifier;
    std::function<void(const std::string&)> log;
    // The monitor's fan controller, on its main queue.
    Monitor::FansMaker makeFans;
};

// Runs until "Выход", SIGTERM, SIGINT or SIGHUP; its exit code. A later start while one runs hands
// its request to the running one and ends.
int runApplication(int& argc, char** argv, const std::vector<StartSwitches::Deferred>& deferred,
                   const ApplicationParts& parts);

} // namespace welmo
