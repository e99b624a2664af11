#pragma once
// The work of the switches: the fan-helper switches and the guide pictures end the process; the
// others ask for a window once the application runs.

#include "Tovik_Welmo/shell/model/StartSwitches.hpp"

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace welmo {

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
    // The three fan-helper switches: the exit code of the first one given, or none.
    std::function<std::optional<int>(const std::vector<std::string>& args, FILE* out)> fanHelperSwitches;
    // Draws the guide pictures into the folder; returns the exit code.
    std::function<int(const std::string& folder, const std::vector<std::string>& args, FILE* out)>
        renderGuidePictures;
};

// The exit code of the switch that ends the process (StartSwitches::ending must not be none); an
// unknown switch is said on `err` and ends with 2.
int runEnding(const StartSwitches& switches, const std::vector<std::string>& args,
              const EntryServices& services, FILE* out, FILE* err = stderr);

// One deferred switch, on the main queue; "--my-macs" does nothing without a running monitor.
void runDeferred(const StartSwitches::Deferred& action, DeferredWork& work, bool monitorRuns);

} // namespace welmo
