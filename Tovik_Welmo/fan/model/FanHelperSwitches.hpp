#pragma once
// The application's three fan-helper switches, each of which does its work and ends the process:
// "--fan-helper-register" and "--fan-helper-reinstall" through a FanController, and
// "--fan-helper-ping" over a connection of its own.

#include "Tovik_Welmo/fan/model/FanController.hpp"
#include "core/fan/FanHelperConnection.hpp"

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace welmo {

// "helper:", the state's name (unavailable with its reason as a quoted, escaped literal) and the
// controller's message, or nothing after the last blank.
std::string helperLine(const FanController& controller);

// The reason as a double-quoted literal: quotes, backslashes and control characters escaped.
std::string quotedLiteral(const std::string& text);

struct SwitchOutcome {
    int exitCode = 0;
    std::string line; // printed with a line feed
};

// Builds a controller, registers the helper and gives the helper line.
SwitchOutcome fanHelperRegister(FanController::Environment environment);
// Builds a controller on `environment.main` and reinstalls; `finished` gets the helper line once the
// reinstall has completed. The caller keeps the controller and runs the main queue until then.
std::shared_ptr<FanController> fanHelperReinstall(FanController::Environment environment,
                                                  std::function<void(SwitchOutcome)> finished);
// Asks the helper for its status: the text (0), "error: " and the connection's error (1), or
// "error: no answer in 5 s" (2).
SwitchOutcome fanHelperPing(const FanHelperEndpoint& endpoint,
                            std::chrono::milliseconds limit = FanController::pingLimit);

// The environment of the application's own controller on this main queue: the systemd unit, the
// helper binary next to this program, the helper's system socket; no wake source.
FanController::Environment applicationFanEnvironment(Scheduler& main, std::vector<std::string> arguments);

// The first of the three switches among the arguments, run to its end with its line printed to
// `out`: its exit status, or nothing when none of them is given.
std::optional<int> runFanHelperSwitches(const std::vector<std::string>& arguments, FILE* out);

} // namespace welmo
