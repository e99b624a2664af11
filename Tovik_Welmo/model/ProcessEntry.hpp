#pragma once
// The work of the switches: the fan-helper switches and the guide pictures end the process; the
// others ask for a window once the application runs. Each piece of work arrives with its own
// subsystem; until then it says it is unavailable the way its failure path does.

#include "Tovik_Welmo/model/FanController.hpp"
#include "Tovik_Welmo/model/StartSwitches.hpp"

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace welmo {

// The fan helper's own status, over a connection of the entry's own.
class FanHelperPing {
  public:
    struct Answer {
        enum class Kind { reply, error, noInterface };
        Kind kind = Kind::error;
        std::string text;
    };
    virtual ~FanHelperPing() = default;
    // Blocks until the helper answers or the connection fails; may never return.
    virtual Answer status() = 0;
};

// What the deferred switches open.
class DeferredWork {
  public:
    virtual ~DeferredWork() = default;
    virtual void openNewTerminal() = 0;
    virtual void addMac(const std::string& link) = 0;
    virtual void showMyMacs() = 0;
    virtual void attachTerminal(const std::string& sessionId) = 0;
};

struct EntryServices {
    std::function<std::shared_ptr<FanController>()> makeFanController;
    std::shared_ptr<FanHelperPing> ping;
    // Draws the guide pictures into the folder; returns the exit code.
    std::function<int(const std::string& folder, const std::vector<std::string>& args, FILE* out)>
        renderGuidePictures;
    std::shared_ptr<DeferredWork> deferred;
    // Serves the main queue until `done` holds; the reinstall's completion may come through it.
    std::function<void(const std::function<bool()>& done)> serveMainQueueUntil;
    double pingWatchdogSeconds = 5.0;

    // Every piece says it is not part of this build; `log` hears the deferred switches.
    static EntryServices unavailable(std::function<void(const std::string&)> log);
};

// The exit code of the switch that ends the process (StartSwitches::ending must not be none).
int runEnding(const StartSwitches& switches, const std::vector<std::string>& args,
              const EntryServices& services, FILE* out);

// Asks the helper for its status. When neither an answer nor an error comes within the watchdog's
// time, a watchdog thread prints "error: no answer in 5 s", flushes and ends the process with 2.
int pingFanHelper(FanHelperPing& ping, double watchdogSeconds, FILE* out);

// One deferred switch, on the main queue; "--my-macs" does nothing without a running monitor.
void runDeferred(const StartSwitches::Deferred& action, DeferredWork& work, bool monitorRuns);

} // namespace welmo
